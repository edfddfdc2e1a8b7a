// Cutting a text into segments of bounded length: where the cuts go, and that segments and separators
// give the text again whatever it holds.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "speech/text/TextSegments.hpp"
#include "speech/text/Utf8.hpp"

namespace vocastrand::text {
namespace {

struct Cut {
  std::string text;
  std::string separator;
  bool operator==(const Cut&) const = default;
};

std::vector<Cut> cuts(std::string_view text, std::size_t maxScalars) {
  std::vector<Cut> out;
  for (const TextSegment& segment : cutIntoSegments(text, maxScalars)) out.push_back({std::string(segment.text), std::string(segment.separator)});
  return out;
}

TEST(TextSegments, CutsPreferLineBreaksThenSentenceEndsThenWhiteSpaceThenCharacters) {
  const struct {
    std::string text;
    std::size_t limit;
    std::vector<Cut> expected;
  } cases[] = {
      {"Short enough.", 13, {{"Short enough.", ""}}},
      {"  Padded. \n", 20, {{"Padded.", " \n"}}},
      {"", 5, {}},
      {" \n\t ", 5, {}},
      // The last line break that fits wins over a later sentence end.
      {"One two\nthree. Four five", 20, {{"One two", "\n"}, {"three. Four five", ""}}},
      // The last sentence end that fits wins over later white space.
      {"Hi there. And more words", 20, {{"Hi there.", " "}, {"And more words", ""}}},
      {"Who? Me! Wait\xE2\x80\xA6 yes", 12, {{"Who? Me!", " "}, {"Wait\xE2\x80\xA6 yes", ""}}},
      // White space right after a full window is a cut too.
      {"abcd efgh ijkl", 4, {{"abcd", " "}, {"efgh", " "}, {"ijkl", ""}}},
      {"ab cdefgh", 4, {{"ab", " "}, {"cdef", ""}, {"gh", ""}}},
      // No white space at all: cut between characters, never inside one (e + combining acute).
      {"abcdefg", 3, {{"abc", ""}, {"def", ""}, {"g", ""}}},
      {"abe\xCC\x81" "f", 3, {{"ab", ""}, {"e\xCC\x81" "f", ""}}},
      // A character longer than the limit is cut between its scalars.
      {"e\xCC\x81\xCC\x81\xCC\x81", 2, {{"e\xCC\x81", ""}, {"\xCC\x81\xCC\x81", ""}}},
      // A long run of white space is one separator.
      {"a" + std::string(50, ' ') + "b", 10, {{"a", std::string(50, ' ')}, {"b", ""}}},
      {"x", 0, {{"x", ""}}},
  };
  for (const auto& c : cases) EXPECT_EQ(cuts(c.text, c.limit), c.expected) << c.text << " / " << c.limit;
}

TEST(TextSegments, SegmentsAndSeparatorsGiveTheTextAgainAndNoSegmentExceedsTheLimit) {
  std::string mixed;
  for (int i = 0; i < 300; ++i) {
    mixed += (i % 7 == 0) ? "Line " + std::to_string(i) + ".\n" : "word\xC3\xA9" + std::to_string(i) + (i % 5 == 0 ? "! " : " ");
    if (i % 11 == 0) mixed += std::string(40, 'z');
    if (i % 13 == 0) mixed += "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD";  // an emoji with a skin tone: two scalars, one character
  }
  const std::vector<std::string> texts = {mixed, std::string(5000, '7'), "a" + std::string(3000, ' ') + "b",
                                          std::string(2000, '.'), "\xFF\xFE bad bytes \xC3"};
  for (const std::string& text : texts) {
    for (const std::size_t limit : {1u, 7u, 64u, 1000u}) {
      std::string again;
      for (const TextSegment& segment : cutIntoSegments(text, limit)) {
        EXPECT_FALSE(segment.text.empty());
        EXPECT_LE(scalarCount(segment.text), limit);
        EXPECT_FALSE(isWhiteSpace(firstScalar(segment.text)));
        again += std::string(segment.text) + std::string(segment.separator);
      }
      const std::size_t leading = text.find_first_not_of(' ');
      EXPECT_EQ(again, text.substr(leading == std::string::npos ? text.size() : leading)) << limit;
    }
  }
}

}  // namespace
}  // namespace vocastrand::text
