/*
 * Pins the single steps of the English normalizer on literal strings, with no grammar involved:
 * Roman list markers, the parsing of Roman numerals, the spelling of numbers, and two small
 * helpers. Rows whose text comes back unchanged matter as much as the others, since they mark what
 * a step must leave for someone else to read.
 */
#include <gtest/gtest.h>

#include "speech/frontend/TTS/Shared/EnglishTextNormalizer.hpp"

namespace vocastrand::frontend {
namespace {

using Normalizer = EnglishTextNormalizer;

TEST(EnglishTextNormalizerPassesTest, RomanListMarkers) {
  // A marker is spelled when it is self-evident, like (iv), or when a second valid one stands
  // beside it: (I) alone stays, (I) and (II) both change. Mixed case, malformed numerals and
  // markers glued to a word are left as they are.
  const std::pair<std::string, std::string> cases[] = {
      {"(I) alone", "(I) alone"},
      {"V. after a line start", "V. after a line start"},
      {"(iv) alone", "(four) alone"},
      {"i. Start here", "one. Start here"},
      {"(ii) wash (iii) dry", "(two) wash (three) dry"},
      {"(I) and (II)", "(one) and (two)"},
      {"(XL) (IIII) (Iv)", "(XL) (IIII) (Iv)"},
      {"first; ii) next", "first; two) next"},
      {"a:\n  iii) deep\n  iv) deeper", "a:\n  three) deep\n  four) deeper"},
      {"(xx) (xxx)", "(twenty) (thirty)"},
      {"(x) only", "(x) only"},
      {"mix(iv) glued", "mix(iv) glued"},
      {"", ""},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(Normalizer::spellRomanEnumerators(input), expected) << input;
}

TEST(EnglishTextNormalizerPassesTest, RomanCandidatesAndSelfEvidentForms) {
  EXPECT_EQ(Normalizer::romanEnumeratorMatches("(ii) a (XL) b; iv) c"), (std::vector<std::string>{"ii", "iv"}));
  EXPECT_EQ(Normalizer::romanValue("xxxix"), 39);
  EXPECT_EQ(Normalizer::romanValue("XIV"), 14);
  // Empty text yields 0, while a malformed or unsupported numeral yields no value at all, so the
  // two results must be kept apart. XL and L are refused too, so 40 and 50 have no reading here.
  EXPECT_EQ(Normalizer::romanValue(""), 0);
  for (const char* invalid : {"IIII", "VX", "IIV", "L", "XL"}) {
    EXPECT_EQ(Normalizer::romanValue(invalid), std::nullopt) << invalid;
  }
  for (const char* evident : {"i", "ii", "iv", "vi", "xi", "xiv"}) EXPECT_TRUE(Normalizer::isSelfEvidentEnumerator(evident));
  for (const char* notEvident : {"I", "II", "v", "x", "xx", "xxx"}) {
    EXPECT_FALSE(Normalizer::isSelfEvidentEnumerator(notEvident)) << notEvident;
  }
}

TEST(EnglishTextNormalizerPassesTest, NumberPasses) {
  // A number that fits no form stays whole: a wrong ordinal ending (2th), a plural year that is no
  // decade (1995s), a clock time without am or pm, digits glued to letters. Leading zeros force
  // digit by digit reading (007), and the twenty-digit row is beyond 64 bits.
  const std::pair<std::string, std::string> cases[] = {
      {"3:30 PM", "three thirty p m"},
      {"at 3:05pm and 11:00 a.m. then", "at three oh five p m and eleven o'clock a m then"},
      {"3:05 p.m.", "three oh five p m"},
      {"the '80s", "the eighties"},
      {"1990s", "nineteen nineties"},
      {"1900s", "nineteen hundreds"},
      {"1995s", "1995s"},
      {"00s", "00s"},
      {"3.14", "three point one four"},
      {"1st", "first"},
      {"2th", "2th"},
      {"11st 3nd 12th 23rd", "11st 3nd twelfth twenty third"},
      {"007", "zero zero seven"},
      {"1999", "nineteen ninety nine"},
      {"2100", "two thousand one hundred"},
      {"1,000 A4 10:30", "1,000 A4 10:30"},
      {"1.2.3", "1.2.3"},
      {"42 and 7", "forty two and seven"},
      {"99999999999999999999", "99999999999999999999"},
      {"", ""},
      {"no numbers here", "no numbers here"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(Normalizer::spellNumericForms(input), expected) << input;
}

TEST(EnglishTextNormalizerPassesTest, HelpersPluralizeAndDetectDigits) {
  EXPECT_EQ(Normalizer::pluralizeLastWord("nineteen ninety"), "nineteen nineties");
  // Inner runs of spaces collapse and the trailing one goes, but text of spaces alone comes back
  // untouched.
  EXPECT_EQ(Normalizer::pluralizeLastWord("nineteen  hundred "), "nineteen hundreds");
  EXPECT_EQ(Normalizer::pluralizeLastWord("   "), "   ");
  EXPECT_TRUE(Normalizer::containsDigit("x\xD9\xA3"));   // Arabic-Indic three
  EXPECT_TRUE(Normalizer::containsDigit("\xC2\xBD"));    // one half sign is numeric
  EXPECT_FALSE(Normalizer::containsDigit("none"));
}

}  // namespace
}  // namespace vocastrand::frontend
