// Properties of the English grammars over many sentences: ordinary text passes unchanged, and no
// ASCII digit ever reaches the speech front end.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "normalization/nemo.h"
#include "tests/normalization/MixedCorpus.hpp"

namespace {

// Copies the library's string before freeing it, so callers own an ordinary std::string. A NULL
// result records a failure naming the input but does not stop the test: the helper returns an
// empty string and the loops go on to the next sentence.
std::string normalize(const std::string& text) {
  char* result = nemo_tn_fst(text.c_str(), "en");
  EXPECT_NE(result, nullptr) << text;
  std::string copy = result ? result : "";
  nemo_free_string(result);
  return copy;
}

TEST(GrammarInvariantsTest, TextWithoutDigitsOrSymbolsComesBackUnchanged) {
  std::vector<std::string> sentences = {
      "The quick brown fox jumps over the lazy dog.",
      "Well, I don't know; maybe tomorrow?",
      "She said: \"Read it aloud, please!\"",
      "(Parenthetical remarks) are fine, too.",
      "Caf\xC3\xA9 na\xC3\xAFve r\xC3\xA9sum\xC3\xA9 co\xC3\xB6perate.",
      "It's the end-of-year review \xE2\x80\x94 nothing more.",
      "Dr. Smith and Mrs. Jones met at St. Paul's.",
      "Wait... what?! No way.",
      "e.g. this, i.e. that, etc.",
      "A list: apples, pears, and plums.",
  };
  // Words from the system dictionary, eight to a sentence.
  std::ifstream dictionary("/usr/share/dict/words");
  // A fatal check, because without the word list the loop below would add nothing and only the ten
  // handwritten sentences would be tested.
  ASSERT_TRUE(dictionary.good()) << "the word list comes with Debian's wamerican";
  std::string word, sentence;
  size_t index = 0;
  while (std::getline(dictionary, word) && sentences.size() < 400) {
    // The counter advances on skipped words too, so words 0, 97, 194 and so on are taken, which
    // spreads the sample through the dictionary.
    if (index++ % 97 != 0) continue;
    sentence += sentence.empty() ? word : " " + word;
    // Length is counted in bytes, and the sentence is stored once it passes 60. Words still
    // waiting when the loop ends are dropped.
    if (sentence.size() > 60) {
      sentences.push_back(sentence + ".");
      sentence.clear();
    }
  }
  for (const std::string& s : sentences) EXPECT_EQ(normalize(s), s);
}

TEST(GrammarInvariantsTest, NoAsciiDigitReachesTheOutput) {
  for (const std::string& sentence : normalization_corpus::mixed_sentences(400)) {
    const std::string spoken = normalize(sentence);
    // Only the ten ASCII digits count; digits of other scripts would pass. An empty string from a
    // failed call passes here as well, but normalize has already recorded that failure.
    EXPECT_EQ(spoken.find_first_of("0123456789"), std::string::npos) << sentence << " => " << spoken;
  }
}

}  // namespace
