// The English lexical-class tagger: lexicon, suffix rules and the context rules for words with
// more than one class.
#include <gtest/gtest.h>

#include <string>

#include "platform/nlp/LexicalTagger.hpp"

namespace {

using platform::nlp::EnglishLexicalTagger;
using platform::nlp::LexicalClass;

// One row of the table below: a sentence, the word to look up in it and the class it should get
// there.
struct Case {
  std::string text;
  std::string word;  // its first occurrence as a whole token
  LexicalClass expected;
};

// gtest finds this overload by argument-dependent lookup and uses it to show the row when a case
// fails.
void PrintTo(const Case& c, std::ostream* os) {
  *os << '"' << c.text << "\" / " << c.word << " -> " << platform::nlp::name(c.expected);
}

// Walks through the matches of `word` and returns the first that stands alone, or npos. A match
// must follow a space or start the text; it may end at the end of the text or before anything that
// isn't a letter or digit, so punctuation can follow. Looking for "is" in "this is" rejects offset
// 2, which follows an "h", and returns 5.
std::size_t offsetOf(const std::string& text, const std::string& word) {
  for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
    const bool starts = at == 0 || text[at - 1] == ' ';
    const bool ends = at + word.size() == text.size() || !std::isalnum(static_cast<unsigned char>(text[at + word.size()]));
    if (starts && ends) return at;
  }
  return std::string::npos;
}

class TaggerTable : public ::testing::TestWithParam<Case> {};

TEST_P(TaggerTable, ClassesTheWordInItsContext) {
  const Case& c = GetParam();
  EnglishLexicalTagger tagger;
  tagger.setString(c.text);
  const std::size_t at = offsetOf(c.text, c.word);
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(tagger.lexicalClass(at), c.expected);
  // An offset anywhere inside a token stands for the whole token, so its last character must give
  // the same class as its first.
  EXPECT_EQ(tagger.lexicalClass(at + c.word.size() - 1), c.expected);
}

// Rows that share a word differ in its neighbours: "dash" is a noun after "a" and a verb after
// "to" or "we", and "percent" is a number after "ten" but a noun after "a".
INSTANTIATE_TEST_SUITE_P(
    Words, TaggerTable,
    ::testing::Values(Case{"the period of time", "period", LexicalClass::Noun},
                      Case{"add a dash here", "dash", LexicalClass::Noun},
                      Case{"I have to dash now", "dash", LexicalClass::Verb},
                      Case{"we dash home", "dash", LexicalClass::Verb},
                      Case{"one dot two", "dot", LexicalClass::Conjunction},
                      Case{"john dot smith at example dot com", "dot", LexicalClass::Conjunction},
                      Case{"h t t p s colon slash slash example", "colon", LexicalClass::Conjunction},
                      Case{"two plus two", "plus", LexicalClass::Conjunction},
                      Case{"that is a plus", "plus", LexicalClass::Noun},
                      Case{"a percent of them", "percent", LexicalClass::Noun},
                      Case{"ten percent of them", "percent", LexicalClass::Number},
                      Case{"she writes quickly", "quickly", LexicalClass::Adverb},
                      Case{"a dangerous road", "dangerous", LexicalClass::Adjective},
                      Case{"they were running", "running", LexicalClass::Verb},
                      Case{"the transformation", "transformation", LexicalClass::Noun},
                      Case{"the", "the", LexicalClass::Determiner},
                      Case{"call 911", "911", LexicalClass::Number},
                      Case{"with him", "with", LexicalClass::Preposition}));

// Offsets in "Hello, world.": the words cover 0 to 4 and 7 to 11, the comma is at 5, the space at
// 6 and the full stop at 12. A space and offset 13, just past the end, have no class, and neither
// has offset 0 of an empty text.
TEST(LexicalTagger, PunctuationSpacesAndTheEnd) {
  EnglishLexicalTagger tagger;
  tagger.setString("Hello, world.");
  EXPECT_EQ(tagger.lexicalClass(0), LexicalClass::Interjection);
  EXPECT_EQ(tagger.lexicalClass(5), LexicalClass::Punctuation);
  EXPECT_EQ(tagger.lexicalClass(6), std::nullopt);
  EXPECT_EQ(tagger.lexicalClass(7), LexicalClass::Noun);
  EXPECT_EQ(tagger.lexicalClass(12), LexicalClass::Punctuation);
  EXPECT_EQ(tagger.lexicalClass(13), std::nullopt);
  tagger.setString("");
  EXPECT_EQ(tagger.lexicalClass(0), std::nullopt);
}

TEST(LexicalTagger, NewTextReplacesTheOld) {
  EnglishLexicalTagger tagger;
  tagger.setString("we dash");
  EXPECT_EQ(tagger.lexicalClass(3), LexicalClass::Verb);
  tagger.setString("the dash");
  // In the old text offset 4 lay inside the verb "dash", so a tagger that kept its earlier result
  // would answer Verb here.
  EXPECT_EQ(tagger.lexicalClass(4), LexicalClass::Noun);
  EXPECT_EQ(platform::nlp::name(LexicalClass::Adverb), "Adverb");
}

}  // namespace
