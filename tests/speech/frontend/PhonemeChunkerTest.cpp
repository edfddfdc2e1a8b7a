#include <gtest/gtest.h>

#include <random>

#include "speech/frontend/TTS/Shared/PhonemeChunker.hpp"
#include "speech/text/Graphemes.hpp"
#include "speech/text/Utf8.hpp"

using namespace vocastrand::text;

namespace vocastrand::frontend {
namespace {

using Chunks = std::vector<std::string>;

TEST(PhonemeChunkerTest, CutsAtTheLastBoundaryOfEachWindow) {
  struct Case {
    std::string text;
    long maxLength;
    Chunks expected;
  };
  const Case cases[] = {
      {"", 5, {}},
      {"   \n\t ", 3, {}},
      {"   \n\t ", 10, {}},
      {"  ab, cd.  ", 20, {"ab, cd."}},
      {"ab, cd ef", 5, {"ab,", "cd ef"}},
      {"ab,cdefgh", 6, {"ab,", "cdefgh"}},
      {"a,bc de fg", 6, {"a,bc", "de fg"}},
      {"abcdefghij", 4, {"abcd", "efgh", "ij"}},
      {"a bcdefg", 4, {"a", "bcde", "fg"}},
      {",abcd", 3, {",ab", "cd"}},
      {"   abcdef", 3, {"abc", "def"}},
      {"ab   \n  cd  ef", 4, {"ab", "cd", "ef"}},
      {"h\xC9\x99\xE2\x80\xA6l\xC9\x99\xCA\x8A w", 4, {"h\xC9\x99\xE2\x80\xA6", "l\xC9\x99\xCA\x8A", "w"}},
      {"ab\xE2\x80\x94" "cdef", 4, {"ab\xE2\x80\x94", "cdef"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PhonemeChunker::chunk(c.text, c.maxLength), c.expected) << c.text << " / " << c.maxLength;
  }
}

TEST(PhonemeChunkerTest, CustomBoundariesReplaceTheDefaultSet) {
  EXPECT_EQ(PhonemeChunker::chunk("ab|cd,ef", 5, {U'|'}, true), (Chunks{"ab|", "cd,ef"}));
  EXPECT_EQ(PhonemeChunker::chunk("ab,cdef", 5, {}, true), (Chunks{"ab,cd", "ef"}));
}

TEST(PhonemeChunkerTest, ScalarModeMayCutBetweenALetterAndItsMarkCharacterModeNever) {
  const std::string text = "abe\xCC\x81" "fg";  // a b e+acute f g: 6 scalars, 5 characters
  EXPECT_EQ(PhonemeChunker::chunk(text, 3, true), (Chunks{"abe", "\xCC\x81" "fg"}));
  EXPECT_EQ(PhonemeChunker::chunk(text, 3, false), (Chunks{"abe\xCC\x81", "fg"}));
  EXPECT_EQ(PhonemeChunker::chunk(text, 5, false), (Chunks{text}));
}

// A limit below one unit used to loop for ever (every window was empty); it now counts as one.
TEST(PhonemeChunkerTest, LimitsBelowOneAreClampedToOne) {
  for (long limit : {0L, -1L, -1000L}) {
    EXPECT_EQ(PhonemeChunker::chunk("ab c", limit), (Chunks{"a", "b", "c"})) << limit;
    EXPECT_EQ(PhonemeChunker::chunk("x", limit, false), (Chunks{"x"})) << limit;
    EXPECT_TRUE(PhonemeChunker::chunk("", limit).empty());
  }
}

// Over random phoneme-like texts: no chunk is longer than the limit in scalars, chunks are
// trimmed and non-empty, no word is cut when it fits the limit, and nothing but white space is
// lost.
TEST(PhonemeChunkerTest, RandomTextsKeepEveryWordThatFitsWhole) {
  const std::vector<std::string> alphabet = {"a", "b", "k", "\xC9\x99", "\xCB\x88", "\xCA\x8A", "\xC3\xB0", "\xCE\xB8"};
  const std::vector<std::string> separators = {" ", " ", ", ", ". ", "\xE2\x80\xA6 ", "  ", "\n"};
  std::mt19937 random(7);
  for (int round = 0; round < 400; ++round) {
    const long limit = 3 + static_cast<long>(random() % 40);
    std::vector<std::string> words;
    std::string text;
    const int wordCount = 1 + static_cast<int>(random() % 30);
    for (int w = 0; w < wordCount; ++w) {
      std::string word;
      const int length = 1 + static_cast<int>(random() % static_cast<unsigned>(limit - 1));
      for (int i = 0; i < length; ++i) word += alphabet[random() % alphabet.size()];
      words.push_back(word);
      text += word;
      text += separators[random() % separators.size()];
    }
    const Chunks chunks = PhonemeChunker::chunk(text, limit);
    std::string joined;
    for (const std::string& chunk : chunks) {
      ASSERT_FALSE(chunk.empty());
      EXPECT_LE(scalarCount(chunk), static_cast<std::size_t>(limit)) << chunk;
      EXPECT_EQ(trimWhitespaceAndNewlines(chunk), chunk);
      joined += chunk + " ";
    }
    // Every word (shorter than the limit) appears whole, in order, in one chunk.
    std::size_t from = 0;
    for (const std::string& word : words) {
      const std::size_t at = joined.find(word, from);
      ASSERT_NE(at, std::string::npos) << "word " << word << " cut in " << text;
      from = at + word.size();
    }
    std::string strippedText;
    std::string strippedChunks;
    for (char32_t c : scalars(text)) {
      if (!isWhiteSpace(c)) appendUtf8(strippedText, c);
    }
    for (char32_t c : scalars(joined)) {
      if (!isWhiteSpace(c)) appendUtf8(strippedChunks, c);
    }
    EXPECT_EQ(strippedChunks, strippedText);
  }
}

// Arbitrary Unicode (combining marks, emoji sequences, CJK, every kind of white space): chunks stay
// within the limit in the units they are counted in, and are non-empty and trimmed.
TEST(PhonemeChunkerTest, RandomUnicodeStaysWithinTheLimitInBothUnits) {
  const std::vector<std::string> pool = {
      "a", "\xC9\x99", "\xCC\x81", "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9", "\xE4\xB8\xAD", " ", "\t",
      "\n", "\xC2\xA0", "\xE2\x80\xA8", "\r\n", ",", "\xE2\x80\x94", "?", "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7"};
  std::mt19937 random(11);
  for (int round = 0; round < 300; ++round) {
    std::string text;
    const int pieces = static_cast<int>(random() % 120);
    for (int i = 0; i < pieces; ++i) text += pool[random() % pool.size()];
    const long limit = static_cast<long>(random() % 12) - 1;  // includes limits below one
    for (const bool scalarUnits : {true, false}) {
      for (const std::string& chunk : PhonemeChunker::chunk(text, limit, scalarUnits)) {
        ASSERT_FALSE(chunk.empty());
        const std::size_t units = scalarUnits ? scalarCount(chunk) : graphemeCount(chunk);
        EXPECT_LE(units, static_cast<std::size_t>(std::max(1L, limit))) << chunk;
        EXPECT_EQ(trimWhitespaceAndNewlines(chunk), chunk);
      }
    }
  }
}

}  // namespace
}  // namespace vocastrand::frontend
