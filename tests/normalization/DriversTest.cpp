// Pre-tokenizing, re-joining and the longest-span choice of the rule-based drivers, with
// stand-in readers.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "normalization/src/drivers.hpp"

namespace {

std::string pieces(std::string_view text) {
  std::string out;
  for (const drivers::Pretoken& token : drivers::pretokenize(text)) {
    if (!out.empty()) out += "|";
    out += token.separator + token.text;
  }
  return out;
}

std::optional<std::string> reads_nothing(std::string_view) { return std::nullopt; }

// Reads a span only when it equals a key exactly. The map is copied into the returned function, so
// the reader does not depend on the argument's lifetime.
drivers::Reader table(std::map<std::string, std::string> readings) {
  return [readings](std::string_view text) -> std::optional<std::string> {
    const auto found = readings.find(std::string(text));
    if (found == readings.end()) return std::nullopt;
    return found->second;
  };
}

TEST(DriversTest, PretokenizesWordsAndTheirPunctuation) {
  // A space after a bar is the piece's separator; a run of white space shrinks to one, as in "a|
  // b| c".
  const struct {
    const char* text;
    const char* pieces;
  } cases[] = {
      {"(hello),", "(|hello|)|,"},
      {"don't", "don|'|t"},
      {"U.S.A.", "U.S.A|."},
      {"...wow", ".|.|.|wow"},
      {"3.5% and $5 and 10:30 and a-b", "3.5%| and| $5| and| 10:30| and| a-b"},
      {"?!", "?|!"},
      {"a  b\t\n c", "a| b| c"},
      {"x\xC2\xA7y \xE2\x80\x93z", "x|\xC2\xA7|y| \xE2\x80\x93|z"},
      {"hello!world", "hello|!|world"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(pieces(c.text), c.pieces) << c.text;
}

TEST(DriversTest, RejoinsPiecesPuttingSpacesBackAfterClosingMarks) {
  std::string out;
  drivers::push_detokenized(out, "", "hello");
  drivers::push_detokenized(out, "", "!");
  drivers::push_detokenized(out, "", "world");
  EXPECT_EQ(out, "hello! world");
  drivers::push_detokenized(out, "", ",");
  drivers::push_detokenized(out, " ", "x");
  drivers::push_detokenized(out, "", "\xE2\x80\x93");
  // The en dash came without a space on either side, yet the digit after it gets one, as after "!"
  // and ",".
  drivers::push_detokenized(out, "", "7");
  EXPECT_EQ(out, "hello! world, x\xE2\x80\x93 7");
  drivers::push_detokenized(out, "", "(");
  drivers::push_detokenized(out, "", "\xC3\xA9");
  EXPECT_EQ(out, "hello! world, x\xE2\x80\x93 7(\xC3\xA9") << "only ASCII letters and digits get the space";
}

TEST(DriversTest, SentencesWithoutReadingsAreRejoined) {
  EXPECT_EQ(drivers::normalize_sentence("", 16, true, reads_nothing), "");
  EXPECT_EQ(drivers::normalize_sentence(" \t\n ", 16, true, reads_nothing), "");
  EXPECT_EQ(drivers::normalize_sentence("  a \t b\n\nc ", 16, true, reads_nothing), "a b c");
  EXPECT_EQ(drivers::normalize_sentence("hello!world", 16, true, reads_nothing), "hello! world");
  // The apostrophe is split off as a piece of its own, but no space is added after it on joining.
  EXPECT_EQ(drivers::normalize_sentence("don't", 16, true, reads_nothing), "don't");
  // The third argument turns the doubled backquotes into a plain double quote; the closing ''
  // stays as it is.
  EXPECT_EQ(drivers::normalize_sentence("say ``hi''", 16, true, reads_nothing), "say \"hi''");
  EXPECT_EQ(drivers::normalize_sentence("say ``hi''", 16, false, reads_nothing), "say ``hi''");
}

TEST(DriversTest, TheLongestQualifyingSpanWins) {
  const drivers::Reader read = table({{"a b c", "X"}, {"b", "Y"}, {"a b", "a b"}, {"a", " "}, {"c", "C"}});
  EXPECT_EQ(drivers::normalize_sentence("a b c b", 16, false, read), "X Y");
  // "a b" reads as itself and "a" as white space: neither qualifies, so the pieces stay.
  EXPECT_EQ(drivers::normalize_sentence("a b a", 16, false, read), "a Y a");
  // With two pieces at most, "a b c" is never offered: "a b" and "a" do not qualify, then "b"
  // gives Y and "c" gives C.
  EXPECT_EQ(drivers::normalize_sentence("a b c", 2, false, read), "a Y C") << "spans of at most two pieces";
  EXPECT_EQ(drivers::normalize_sentence("b c", 0, false, read), "Y C") << "a width below one counts as one";
  // The reading is put in untrimmed.
  EXPECT_EQ(drivers::normalize_sentence("x c", 16, false, table({{"c", " C "}})), "x  C ");
}

TEST(DriversTest, SpansCoverAtMostMaxSpanPieces) {
  // Accepts a span of any length made of x and spaces and names its word count, so the output
  // shows how wide each chosen span was.
  const drivers::Reader count_x = [](std::string_view span) -> std::optional<std::string> {
    size_t words = 1;
    for (char c : span) {
      if (c == ' ') ++words;
      else if (c != 'x') return std::nullopt;
    }
    return "N" + std::to_string(words);
  };
  std::string twenty;
  for (int i = 0; i < 20; ++i) twenty += i ? " x" : "x";
  // Twenty pieces are taken as one span of 16 and the remaining 4.
  EXPECT_EQ(drivers::normalize_sentence(twenty, 16, false, count_x), "N16 N4");
}

TEST(DriversTest, WholeTextsAreTrimmedAndReadingsKeptAsTheyAre) {
  EXPECT_EQ(drivers::normalize_whole("  no class  ", reads_nothing), "no class");
  // The text is trimmed to "5" before the reader sees it, but the reading keeps its own spaces.
  EXPECT_EQ(drivers::normalize_whole("\t5 ", table({{"5", " five "}})), " five ");
  EXPECT_EQ(drivers::normalize_whole("5", table({{"5", "5"}})), "5");
}

}  // namespace
