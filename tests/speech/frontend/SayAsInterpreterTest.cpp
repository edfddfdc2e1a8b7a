/*
 * Checks how say-as content is turned into English words for each kind and format, and how whole
 * numbers are spelled out. Tables of cases go through expectAll, which calls interpret and
 * compares the text. Content that cannot be read as its kind comes back unchanged, spaces
 * included, except that digits and telephone give an empty string when no digit is found. Number
 * spelling is compared with ICU below 10^18 and with written-out text above that.
 */
#include <gtest/gtest.h>

#include <limits>
#include <random>

#include <unicode/locid.h>
#include <unicode/rbnf.h>

#include "speech/frontend/TTS/SSML/EnglishSpellOut.hpp"
#include "speech/frontend/TTS/SSML/SayAsInterpreter.hpp"

namespace vocastrand::frontend {
namespace {

// An empty {} in the format place means that no format is passed, which is not the same as passing
// an empty string.
struct Case {
  std::string content;
  std::string kind;
  std::optional<std::string> format;
  std::string expected;
};

void expectAll(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // The view points into c.format, which outlives the call because c refers to an element of the
    // caller's vector.
    const std::optional<std::string_view> format =
        c.format ? std::optional<std::string_view>(*c.format) : std::nullopt;
    EXPECT_EQ(SayAsInterpreter::interpret(c.content, c.kind, format), c.expected)
        << "content '" << c.content << "' as '" << c.kind << "'";
  }
}

TEST(SayAsInterpreterTest, KindsAreLowercasedAndTrimmedUnknownKindsKeepTheContent) {
  // The kind must match as a whole once trimmed and lowercased, so "cardinals" and "date-time" are
  // unknown and even the content's spaces stay. Spelling out puts a space between characters, and
  // a space in the content is itself a character, so "A B" comes out with three spaces.
  expectAll({
      {"42", " Cardinal\t", {}, "forty-two"},
      {"42", "NUMBER", {}, "forty-two"},
      {"  42", "cardinals", {}, "  42"},
      {" 5 ", "date-time", {}, " 5 "},
      {"ABC", "characters", {}, "A B C"},
      {"A B", "spell-out", {}, "A   B"},
  });
}

TEST(SayAsInterpreterTest, CardinalAndOrdinal) {
  // Grouping commas, leading zeros and trailing letters do not affect the number. A hyphen between
  // digits makes the content unreadable, as does a value beyond 64 bits, and both come back
  // unchanged. Ordinals ignore the minus sign, and only the last word changes form: 111 gives "one
  // hundred eleventh".
  expectAll({
      {"007", "cardinal", {}, "seven"},
      {"1,000,000", "cardinal", {}, "one million"},
      {"12abc", "cardinal", {}, "twelve"},
      {"abc", "cardinal", {}, "abc"},
      {"1234567890123456789012345", "cardinal", {}, "1234567890123456789012345"},
      {"1,234", "cardinal", {}, "one thousand two hundred thirty-four"},
      {"-7", "cardinal", {}, "minus seven"},
      {"1-2", "cardinal", {}, "1-2"},
      {"  2024 ", "cardinal", {}, "two thousand twenty-four"},
      {"1", "ordinal", {}, "first"},
      {"12", "ordinal", {}, "twelfth"},
      {"20", "ordinal", {}, "twentieth"},
      {"22", "ordinal", {}, "twenty-second"},
      {"100", "ordinal", {}, "one hundredth"},
      {"111", "ordinal", {}, "one hundred eleventh"},
      {"112", "ordinal", {}, "one hundred twelfth"},
      {"113", "ordinal", {}, "one hundred thirteenth"},
      {"0", "ordinal", {}, "zeroth"},
      {"21st", "ordinal", {}, "twenty-first"},
      {"-3", "ordinal", {}, "third"},
      {"45", "ordinal", {}, "forty-fifth"},
      {"38", "ordinal", {}, "thirty-eighth"},
      {"99", "ordinal", {}, "ninety-ninth"},
      {"1000003", "ordinal", {}, "one million third"},
      {"x", "ordinal", {}, "x"},
  });
}

// A point between two digits is a decimal point: the content is read as a decimal, or comes back
// unchanged when it is not one readable decimal. Dropping the point would read 3.5 as thirty-five.
TEST(SayAsInterpreterTest, CardinalReadsADecimalPointBetweenDigitsAsADecimal) {
  // Digits after the point are read one by one, so zeros count: 3.05 ends in "zero five" and
  // 1,234.50 in "five zero". The minus is kept for -0.5 although its whole part is zero. A point
  // with a digit on one side only is ignored, so ".5" reads as five. A second point, or a whole
  // part beyond 64 bits, leaves the content unchanged.
  expectAll({
      {"3.5", "cardinal", {}, "three point five"},
      {"0.25", "number", {}, "zero point two five"},
      {"-3.05", "cardinal", {}, "minus three point zero five"},
      {"-0.5", "cardinal", {}, "minus zero point five"},
      {"1,234.50", "cardinal", {}, "one thousand two hundred thirty-four point five zero"},
      {"$3.50", "cardinal", {}, "three point five zero"},
      {"1.2.3", "cardinal", {}, "1.2.3"},
      {"99999999999999999999.5", "cardinal", {}, "99999999999999999999.5"},
      {"3.", "cardinal", {}, "three"},
      {".5", "cardinal", {}, "five"},
  });
}

TEST(SayAsInterpreterTest, Year) {
  // Four-digit years are read as two pairs: 1984 is 19 and 84, and 1905 takes "oh" for its zero. A
  // last pair of 00 becomes "hundred", but 2000 and 2008 are read as plain numbers. Years of other
  // lengths are plain numbers as well, and text around the digits is ignored.
  expectAll({
      {"2000", "year", {}, "two thousand"},
      {"2008", "year", {}, "two thousand eight"},
      {"2010", "year", {}, "twenty ten"},
      {"1900", "year", {}, "nineteen hundred"},
      {"1000", "year", {}, "ten hundred"},
      {"1905", "year", {}, "nineteen oh five"},
      {"1984", "year", {}, "nineteen eighty-four"},
      {"999", "year", {}, "nine hundred ninety-nine"},
      {"'84", "year", {}, "eighty-four"},
      {"AD 1066", "year", {}, "ten sixty-six"},
      {" abc ", "year", {}, " abc "},
      {"12345", "year", {}, "twelve thousand three hundred forty-five"},
  });
}

TEST(SayAsInterpreterTest, DigitsAndTelephone) {
  // Characters that are not digits are skipped, including the plus sign and brackets of a
  // telephone number.
  expectAll({
      {"4 5", "digits", {}, "four five"},
      {"2024", "digits", {}, "two zero two four"},
      {"a-1", "digits", {}, "one"},
      {"abc", "digits", {}, ""},
      {"555-0199", "telephone", {}, "five five five zero one nine nine"},
      {"+1 (555) 010-9999", "telephone", {}, "one five five five zero one zero nine nine nine nine"},
      {"none", "telephone", {}, ""},
  });
}

TEST(SayAsInterpreterTest, Date) {
  // Without a format, or with an unknown one such as "x", the order is month, day, year.
  // 25/12/2024 then has month 25 and comes back unchanged, as does 12/25, which has two parts
  // where three are needed. The format also sets the spoken order, so "dmy" puts the day before
  // the month.
  expectAll({
      {"12/25/2024", "date", {}, "December twenty-fifth twenty twenty-four"},
      {"25/12/2024", "date", {}, "25/12/2024"},
      {"12/25", "date", {}, "12/25"},
      {"25.12.2024", "date", "DMY", "twenty-fifth December twenty twenty-four"},
      {"2024-12-25", "date", "ymd", "twenty twenty-four December twenty-fifth"},
      {"13", "date", "m", "13"},
      {"3", "date", "m", "March"},
      {"7", "date", "d", "seventh"},
      {"1999", "date", "y", "nineteen ninety-nine"},
      {"4/7", "date", "md", "April seventh"},
      {"4/7", "date", "dm", "fourth July"},
      {"12/25/2024", "date", "x", "December twenty-fifth twenty twenty-four"},
      {"no digits", "date", {}, "no digits"},
  });
}

TEST(SayAsInterpreterTest, TimeAndDuration) {
  // Zero minutes give "o'clock" and minutes below ten take "oh". In 1:2:3 the third part is not
  // read, but trailing text such as "pm" makes the content unreadable. The quote marks stand for
  // minutes and seconds, with a singular unit for one, and a duration of zero comes back
  // unchanged.
  expectAll({
      {"10:00", "time", {}, "ten o'clock"},
      {"0:30", "time", {}, "zero thirty"},
      {"1:2:3", "time", {}, "one oh two"},
      {"10:05", "time", {}, "ten oh five"},
      {"14:30", "time", {}, "fourteen thirty"},
      {"9:00", "time", {}, "nine o'clock"},
      {"10:30 pm", "time", {}, "10:30 pm"},
      {"2'", "time", {}, "two minutes"},
      {"1'", "time", {}, "one minute"},
      {"5'30\"", "time", {}, "five minutes thirty seconds"},
      {"1\"", "time", {}, "one second"},
      {"0'0\"", "time", {}, "0'0\""},
      {"10", "time", {}, "10"},
  });
}

TEST(SayAsInterpreterTest, Fraction) {
  // Denominators 2 and 4 have their own words and the others use the ordinal, which takes an "s"
  // unless the numerator is one: 3/8 gives "three eighths". A whole number may come first after a
  // space or a plus. A zero denominator or a first part that is not a number leaves the content
  // unchanged.
  expectAll({
      {"3/4", "fraction", {}, "three quarters"},
      {"1/4", "fraction", {}, "one quarter"},
      {"1/2", "fraction", {}, "one half"},
      {"3/2", "fraction", {}, "three halves"},
      {"1/0", "fraction", {}, "1/0"},
      {"2 3/4", "fraction", {}, "two and three quarters"},
      {"1 1/2", "fraction", {}, "one and one half"},
      {"1+1/2", "fraction", {}, "one and one half"},
      {"a 1/2", "fraction", {}, "a 1/2"},
      {"3/8", "fraction", {}, "three eighths"},
      {"1/3", "fraction", {}, "one third"},
      {"5/100", "fraction", {}, "five one hundredths"},
      {"2/1", "fraction", {}, "two firsts"},
  });
}

// ICU's spell-out rules are the reference below 10^18 (from there on ICU writes digits).
std::string icuSpellOut(std::int64_t value) {
  // Built on the first call and reused for the thousands of values that follow. It is kept until
  // the process ends.
  static icu::RuleBasedNumberFormat* formatter = [] {
    UErrorCode status = U_ZERO_ERROR;
    auto* created = new icu::RuleBasedNumberFormat(icu::URBNF_SPELLOUT, icu::Locale("en_US_POSIX"), status);
    EXPECT_TRUE(U_SUCCESS(status));
    return created;
  }();
  icu::UnicodeString words;
  formatter->format(static_cast<int64_t>(value), words);
  std::string out;
  words.toUTF8String(out);
  return out;
}

TEST(EnglishSpellOutTest, AgreesWithIcuSpellOutBelowTenToTheEighteenth) {
  // These sit where the wording changes: teens, tens, hundreds and new scale words. The last is
  // the largest 18-digit number.
  std::vector<std::int64_t> values = {0, 1, 9, 10, 11, 19, 20, 21, 99, 100, 101, 110, 999, 1000, 1001, 1100,
                                      2024, 10000, 100000, 1000000, 1000001, 999999999999999999};
  std::mt19937_64 random(20241213);
  for (int i = 0; i < 3000; ++i) {
    // Choosing the length first makes short numbers as likely as long ones, where a plain draw
    // below 10^18 would rarely give a short one. With 3 digits the limit is 1000 and the value
    // lies in 0 to 999. The largest limit, 10^18, still fits in 64 bits.
    const int digits = 1 + static_cast<int>(random() % 18);
    std::int64_t limit = 1;
    for (int d = 0; d < digits; ++d) limit *= 10;
    values.push_back(static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(limit)));
  }
  for (std::int64_t value : values) {
    EXPECT_EQ(spellOutCardinal(value), icuSpellOut(value)) << value;
    if (value != 0) {
      EXPECT_EQ(spellOutCardinal(-value), icuSpellOut(-value)) << -value;
    }
  }
}

TEST(EnglishSpellOutTest, SpellsTheWholeSigned64BitRange) {
  EXPECT_EQ(spellOutCardinal(1000000000000000000), "one quintillion");
  EXPECT_EQ(spellOutCardinal(std::numeric_limits<std::int64_t>::max()),
            "nine quintillion two hundred twenty-three quadrillion three hundred seventy-two trillion "
            "thirty-six billion eight hundred fifty-four million seven hundred seventy-five thousand "
            "eight hundred seven");
  // The magnitude here is one more than the maximum and has no positive 64-bit form, so it cannot
  // be spelled by simply negating the value.
  EXPECT_EQ(spellOutCardinal(std::numeric_limits<std::int64_t>::min()),
            "minus nine quintillion two hundred twenty-three quadrillion three hundred seventy-two trillion "
            "thirty-six billion eight hundred fifty-four million seven hundred seventy-five thousand "
            "eight hundred eight");
  // The minus has to be part of the range check: the same digits are readable with it and, on the
  // next line, too large without it.
  EXPECT_EQ(SayAsInterpreter::interpret("-9223372036854775808", "cardinal"), spellOutCardinal(INT64_MIN));
  EXPECT_EQ(SayAsInterpreter::interpret("9223372036854775808", "cardinal"), "9223372036854775808");
}

}  // namespace
}  // namespace vocastrand::frontend
