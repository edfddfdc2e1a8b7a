// English lines are cut after their sentence ends and the sentences normalized on their own. No
// English token reads across such a place, so the tokens and their readings must be those of the
// whole line; this holds them to the whole-line reading over the mixed corpus joined into paragraphs.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "normalization/src/fst/driver.hpp"
#include "normalization/src/fst/languages.hpp"
#include "tests/normalization/MixedCorpus.hpp"

namespace {

std::vector<std::string> pieces(std::string_view line) {
  std::vector<std::string> out;
  for (std::string_view piece : ::fst::driver::split_sentences(line)) out.emplace_back(piece);
  return out;
}

TEST(SentenceCutTest, LinesAreCutOnlyAfterSentenceEndsBeforeNoDigit) {
  using List = std::vector<std::string>;
  EXPECT_EQ(pieces("One. Two! Three? Four"), (List{"One.", "Two!", "Three?", "Four"}));
  EXPECT_EQ(pieces("It was Sept. 5 and 2. 3 more"), (List{"It was Sept. 5 and 2. 3 more"}));
  EXPECT_EQ(pieces("a.b c. d  \t e."), (List{"a.b c.", "d  \t e."}));
  EXPECT_EQ(pieces("  Lead. Trail.  "), (List{"  Lead.", "Trail.  "}));
  EXPECT_EQ(pieces("no end"), (List{"no end"}));
  EXPECT_EQ(pieces(""), (List{""}));
}

TEST(SentenceCutTest, CutParagraphsReadAsTheWholeLine) {
  const ::fst::engine::Grammar& classify = ::fst::en::CLASSIFY.get();
  const ::fst::engine::Grammar& verbalize = ::fst::en::VERBALIZE.get();
  const ::fst::engine::Grammar* post = &::fst::en::POST.get();
  std::vector<std::string> sentences = normalization_corpus::mixed_sentences(600, 11);
  sentences.insert(sentences.end(), {"Meet on Sept. 5. It costs $20/hour.", "The build took 1h30m! Was it 3.2e-5?",
                                     "See docs/index.md. Then run ./build/bin/app.", "It is 9 a.m. Then 10 p.m. Now."});
  size_t cut_lines = 0;
  for (size_t first = 0; first < sentences.size(); first += 6) {
    std::string paragraph;
    for (size_t i = first; i < std::min(first + 6, sentences.size()); ++i) paragraph += (paragraph.empty() ? "" : " ") + sentences[i];
    const std::vector<std::string_view> cut = ::fst::driver::split_sentences(paragraph);
    if (cut.size() > 1) ++cut_lines;
    // The same tokens read the same way: the spoken sentences joined are the spoken whole line.
    std::string joined;
    for (std::string_view sentence : cut) {
      const std::optional<std::string> spoken = ::fst::driver::spoken_tokens(classify, verbalize, post, sentence, " ");
      ASSERT_TRUE(spoken) << sentence;
      joined += (joined.empty() ? "" : " ") + *spoken;
    }
    EXPECT_EQ(joined, ::fst::driver::spoken_tokens(classify, verbalize, post, paragraph, " ")) << paragraph;
    // And the cut line is those sentences, each with its own punctuation repair.
    std::string expected;
    for (std::string_view sentence : cut) {
      expected += (expected.empty() ? "" : " ") + ::fst::driver::normalize(classify, verbalize, post, sentence, " ");
    }
    EXPECT_EQ(::fst::driver::normalize_lines(classify, verbalize, post, paragraph, " ", true), expected);
  }
  EXPECT_GT(cut_lines, 50u);
}

}  // namespace
