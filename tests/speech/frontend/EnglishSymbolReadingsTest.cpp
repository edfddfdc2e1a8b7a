#include "speech/frontend/TTS/Shared/EnglishSymbolReadings.hpp"

#include <gtest/gtest.h>

#include "speech/frontend/TTS/Shared/EnglishTextNormalizer.hpp"

namespace {

namespace readings = vocastrand::frontend::EnglishSymbolReadings;
using vocastrand::frontend::EnglishTextNormalizer;

TEST(EnglishSymbolReadingsTest, SignsBecomeWordsAndCurrencyAfterAnAmountMovesBeforeIt) {
  struct Case {
    const char* written;
    const char* read;
  };
  const Case cases[] = {
      {"x \u2265 5 and y \u2264 3.", "x greater than or equal to 5 and y less than or equal to 3."},
      {"a\u2265b", "a greater than or equal to b"},
      {"\u00B120%", "plus or minus 20%"},
      {"3 \u00D7 4, 2\u00D7 faster", "3 times 4, 2 times faster"},
      {"1920\u00D71080", "1920 by 1080"},
      {"\u2248 5 s", "about 5 s"},
      {"It costs 5 \u20AC.", "It costs \u20AC5."},
      {"12.50\u20AC and 3 \u00A3", "\u20AC12.50 and \u00A33"},
      {"\u20AC5 and \u20AC 5 stay", "\u20AC5 and \u20AC 5 stay"},
      {"paid in \u20AC", "paid in euros"},
      {"a \u2260 b, 1 \u00F7 2, A \u2192 B \u21D2 C, x \u2190 y", "a not equal to b, 1 divided by 2, A to B so C, x from y"},
      {"\u221A2 \u2248 1.41, \u221E", "the square root of 2 about 1.41, infinity"},
      {"plain text, 5 < 6", "plain text, 5 < 6"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(readings::read(c.written), c.read) << c.written;
}

// Through the whole normalizer (signs, then the grammars): the amounts are read with their signs.
TEST(EnglishSymbolReadingsTest, TheNormalizerReadsSignsWithTheirAmounts) {
  const std::string comparison = EnglishTextNormalizer::normalizeForFrontend("x \u2265 5 and y \u2264 3.");
  EXPECT_NE(comparison.find("greater than or equal to five"), std::string::npos) << comparison;
  EXPECT_NE(comparison.find("less than or equal to three"), std::string::npos) << comparison;
  const std::string tolerance = EnglishTextNormalizer::normalizeForFrontend("\u00B120%");
  EXPECT_NE(tolerance.find("plus or minus twenty percent"), std::string::npos) << tolerance;
  const std::string price = EnglishTextNormalizer::normalizeForFrontend("It costs 5 \u20AC.");
  EXPECT_NE(price.find("five euros"), std::string::npos) << price;
}

// The last step: every symbol that no rule read is said by its name, apart from the words beside
// it; emoji, box drawing and geometric shapes (a tree's lines, bullets) stay as they are, and so
// does every character of ASCII.
TEST(EnglishSymbolReadingsTest, ASymbolNoRuleReadIsSaidByItsName) {
  struct Case {
    const char* written;
    const char* read;
  };
  const Case cases[] = {
      {"a \u2234 b", "a therefore b"},
      {"x\u2245y", "x approximately equal to y"},
      {"\u2460 first, 10\u00B9", "circled digit one first, 10 superscript one"},
      {"\u20BD5 and \u2605 rated", "ruble sign 5 and black star rated"},
      {"\u00BD cup", "one half cup"},
      {"\U00010140 and 3\u216B, \U00012400", "greek acrophonic attic one quarter and 3 roman numeral twelve, cuneiform numeric sign two ash"},
      {"end\u2234", "end therefore"},
      {"\u251C\u2500\u2500 src/ \u25B6 play", "\u251C\u2500\u2500 src/ \u25B6 play"},
      {"\U0001F389 done, \u2714\uFE0F ok", "\U0001F389 done, \u2714\uFE0F ok"},
      {"x\uFFFCy\uFFFDz", "x\uFFFCy\uFFFDz"},
      {"caf\u00E9 \u03C0 \u00A8", "caf\u00E9 \u03C0 \u00A8"},
      {"a ~ b | c ^ d = e", "a ~ b | c ^ d = e"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(readings::nameUnreadSymbols(c.written), c.read) << c.written;
  // Through the whole normalizer, after the grammars: no such symbol reaches the phonemizer.
  EXPECT_EQ(EnglishTextNormalizer::normalizeForFrontend("So x \u2234 y, \u2460."), "So x therefore y, circled digit one.");
}

}  // namespace
