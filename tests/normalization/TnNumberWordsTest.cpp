/*
 * Covers the number wording from the bottom up: digit spelling, groups of up to 1999, whole
 * integers with and without "and", and ordinals, followed by the cardinal, ordinal, decimal and
 * fraction parsers. Functions called directly are checked with single expectations, while the
 * parsers get tables of written text and expected words. The shared limit is 2 x 10^21, where the
 * top group would reach 2000 and no words exist for it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "normalization/src/tn/en/cardinal.hpp"
#include "normalization/src/tn/en/decimal.hpp"
#include "normalization/src/tn/en/fraction.hpp"
#include "normalization/src/tn/en/number_words.hpp"
#include "normalization/src/tn/en/ordinal.hpp"
#include "tests/normalization/TnClassCases.hpp"

using tn_test::ClassCase;
using tn_test::kDeclines;

namespace {

using tn::en::u128;

// Builds powers of ten that plain literals cannot hold: 2 x 10^21 is past the 64-bit limit of
// about 1.8 x 10^19. An exponent of zero or less skips the loop and returns 1.
u128 pow10(int exponent) {
  u128 value = 1;
  for (int i = 0; i < exponent; ++i) value *= 10;
  return value;
}

TEST(NumberWords, SpellDigitsReadsOnlyAsciiDigits) {
  EXPECT_EQ(tn::en::spell_digits("a1-2"), "one two");
  EXPECT_EQ(tn::en::spell_digits("abc"), "");
  // The literal is split before the 9 because a hex escape takes in every hex digit that follows,
  // so "\xA39" would be one escape.
  EXPECT_EQ(tn::en::spell_digits("0\xD9\xA3" "9"), "zero nine");  // an Arabic-Indic digit is skipped
}

TEST(NumberWords, ChunkWordsCoverZeroToNineteenNinetyNine) {
  // Zero gives an empty string rather than "zero", so an empty group adds no words to a longer
  // number. number_to_words has to supply "zero" itself.
  EXPECT_EQ(tn::en::chunk_to_words(0), "");
  EXPECT_EQ(tn::en::chunk_to_words(21), "twenty one");
  EXPECT_EQ(tn::en::chunk_to_words(105), "one hundred five");
  // Hundreds are counted up to nineteen: 1000 is ten hundreds, and 1999 is nineteen hundreds plus
  // 99.
  EXPECT_EQ(tn::en::chunk_to_words(1000), "ten hundred");
  EXPECT_EQ(tn::en::chunk_to_words(1999), "nineteen hundred ninety nine");
  // The first value past the range must give nullopt, which is distinct from the empty string that
  // zero gives.
  EXPECT_EQ(tn::en::chunk_to_words(2000), std::nullopt);
  EXPECT_EQ(tn::en::chunk_to_words(std::numeric_limits<std::uint32_t>::max()), std::nullopt);
}

TEST(NumberWords, NumberToWordsReadsEverySigned64BitValue) {
  EXPECT_EQ(tn::en::number_to_words(0), "zero");
  EXPECT_EQ(tn::en::number_to_words(123456), "one hundred twenty three thousand four hundred fifty six");
  EXPECT_EQ(tn::en::number_to_words(1000000), "one million");
  // The empty hundreds place leaves no trace: the groups are 2 and 1, with no "and" in this
  // variant.
  EXPECT_EQ(tn::en::number_to_words(2001), "two thousand one");
  EXPECT_EQ(tn::en::number_to_words(-7), "minus seven");
  // The magnitude here is 2^63, one more than the largest signed 64-bit value, so negating it in
  // the signed type would overflow.
  EXPECT_EQ(tn::en::number_to_words(std::numeric_limits<std::int64_t>::min()),
            "minus nine quintillion two hundred twenty three quadrillion three hundred seventy two trillion "
            "thirty six billion eight hundred fifty four million seven hundred seventy five thousand eight "
            "hundred eight");
}

TEST(NumberWords, NumberToWordsAndPutsAndInTheLastGroup) {
  EXPECT_EQ(tn::en::number_to_words_and(0), "zero");
  EXPECT_EQ(tn::en::number_to_words_and(100), "one hundred");
  EXPECT_EQ(tn::en::number_to_words_and(101), "one hundred and one");
  EXPECT_EQ(tn::en::number_to_words_and(300), "three hundred");
  // The "and" goes between hundreds and the rest within the last group. That group is 5 here,
  // without hundreds, so none is added; in 123456 the last group is 456 and becomes "four hundred
  // and fifty six".
  EXPECT_EQ(tn::en::number_to_words_and(1005), "one thousand five");
  EXPECT_EQ(tn::en::number_to_words_and(123456), "one hundred twenty three thousand four hundred and fifty six");
  // 10^21 is 1000 quintillions, and since quintillion is the highest scale word used, the top
  // group is spoken as "ten hundred".
  EXPECT_EQ(tn::en::number_to_words_and(pow10(21)), "ten hundred quintillion");
}

// Values at or above 2 x 10^21 lie beyond the word tables: they are declined, never read from
// past the end of a table.
TEST(NumberWords, NumberToWordsAndDeclinesBeyondTheTables) {
  // The last readable value: its top group is 1999, the highest that chunk_to_words accepts.
  EXPECT_EQ(tn::en::number_to_words_and(2 * pow10(21) - 1),
            "nineteen hundred ninety nine quintillion nine hundred ninety nine quadrillion nine hundred ninety "
            "nine trillion nine hundred ninety nine billion nine hundred ninety nine million nine hundred "
            "ninety nine thousand nine hundred and ninety nine");
  // One more makes the top group 2000, which has no words, so the whole number declines instead of
  // losing its head.
  EXPECT_EQ(tn::en::number_to_words_and(2 * pow10(21)), std::nullopt);
  EXPECT_EQ(tn::en::number_to_words_and(pow10(30)), std::nullopt);
  // Setting every bit gives the largest u128, the far end of the range.
  EXPECT_EQ(tn::en::number_to_words_and(~static_cast<u128>(0)), std::nullopt);
}

TEST(NumberWords, CardinalToOrdinalTurnsTheLastWord) {
  // The words before the last one stay as they are: only "one" turns into "first".
  EXPECT_EQ(tn::en::ordinal::cardinal_to_ordinal("twenty one"), "twenty first");
  EXPECT_EQ(tn::en::ordinal::cardinal_to_ordinal("one hundred"), "one hundredth");
  EXPECT_EQ(tn::en::ordinal::cardinal_to_ordinal("zero"), "zeroth");
  EXPECT_EQ(tn::en::ordinal::cardinal_to_ordinal("one quadrillion"), "one quadrillionth");
  // Blank text has no last word to turn, so it comes back unchanged, spaces included.
  EXPECT_EQ(tn::en::ordinal::cardinal_to_ordinal("   "), "   ");
  EXPECT_EQ(tn::en::ordinal::number_to_ordinal_words(12), "twelfth");
}

// A plain run of up to four digits is read as a value unless it starts with zero: "1234" is a
// number, "007" is spelled out. Five digits or more are spelled digit by digit. A minus sign or a
// comma switches back to reading by value, so "12345" and "12,345" differ and "-0123" loses its
// zero. Comma positions are not checked: "1,2,3" is 123.
TN_CLASS_TABLE(Cardinal, tn::en::cardinal::parse,
               {"0", "zero"}, {"00", "zero zero"}, {"007", "zero zero seven"},
               {"1234", "one thousand two hundred and thirty four"}, {"12345", "one two three four five"},
               {"12,345", "twelve thousand three hundred and forty five"},
               {"-12345", "minus twelve thousand three hundred and forty five"},
               {"-0123", "minus one hundred and twenty three"}, {"-0", "minus zero"},
               {"1,2,3", "one hundred and twenty three"}, {"  42  ", "forty two"},
               {"-", kDeclines}, {"+5", kDeclines}, {"1.5", kDeclines}, {"", kDeclines}, {"1 2", kDeclines},
               {",", kDeclines},
               // Long digit strings without sign or grouping are read digit by digit at any length.
               {"12345678901234567890123", "one two three four five six seven eight nine zero one two three "
                                           "four five six seven eight nine zero one two three"},
               // Negative and grouped values beyond 2 x 10^21 decline instead of reading past the tables.
               {"-1999999999999999999999",
                "minus nineteen hundred ninety nine quintillion nine hundred ninety nine quadrillion nine hundred "
                "ninety nine trillion nine hundred ninety nine billion nine hundred ninety nine million nine "
                "hundred ninety nine thousand nine hundred and ninety nine"},
               {"-2000000000000000000000", kDeclines}, {"-99999999999999999999999", kDeclines},
               {"2,000,000,000,000,000,000,000", kDeclines},
               {"-999999999999999999999999999999999999999999", kDeclines});

// A suffix that fits the number gives a true ordinal, with 11, 12 and 13 taking "th". One that
// does not fit is spoken after the cardinal reading: "23th" is "twenty three th", and "123th" is
// spelled by digits. Suffixes must be lower case and touch the number. Ordinals take no "and", as
// "one hundred eleventh" shows.
TN_CLASS_TABLE(Ordinal, tn::en::ordinal::parse,
               {"1st", "first"}, {"2nd", "second"}, {"3rd", "third"}, {"4th", "fourth"}, {"11th", "eleventh"},
               {"12th", "twelfth"}, {"13th", "thirteenth"}, {"21st", "twenty first"},
               {"111th", "one hundred eleventh"}, {"1,000th", "one thousandth"}, {"0th", "zeroth"},
               {"23th", "twenty three th"}, {"123th", "one two three th"}, {"1th", "one th"},
               {"1ST", kDeclines}, {"1 st", kDeclines}, {"-1st", kDeclines}, {"st", kDeclines}, {"1", kDeclines},
               {"99999999999999999999th", kDeclines});

// A number needs a fraction or a scale word to belong here, so "12" declines while "5 thousand"
// reads. Digits after the point are spoken singly, and a missing whole part stays unspoken: ".5"
// is "point five", unlike the measure reading. A scale word may touch the number, but the letter K
// needs a space and is kept as a letter.
TN_CLASS_TABLE(Decimal, tn::en::decimal::parse,
               {"3.14", "three point one four"}, {".5", "point five"}, {"-.5", "minus point five"},
               {"-0.5", "minus zero point five"}, {"2.05", "two point zero five"},
               {"1.5 billion", "one point five billion"}, {"1.5billion", "one point five billion"},
               {"-3 million", "minus three million"}, {"1.5 K", "one point five K"}, {"5 K", "five K"},
               {"5 thousand", "five thousand"}, {"5.", kDeclines}, {".", kDeclines}, {"billion", kDeclines},
               {"1.5K", kDeclines}, {"1,234.5", kDeclines}, {"+1.5", kDeclines}, {"12", kDeclines},
               {"1.2.3", kDeclines}, {"99999999999999999999.5", kDeclines});

// Denominators are spoken as ordinals, with "half", "quarter" and "over one" as special forms.
// Numerators other than one take the plural, so 3/125 ends in "fifths". In a mixed number a part
// of one half becomes "a half", not "one half". An ordinal suffix after the denominator is
// dropped. The bytes C2 BD are the single character for one half, which declines because it has no
// slash form.
TN_CLASS_TABLE(Fraction, tn::en::fraction::parse,
               {"1/2", "one half"}, {"3/2", "three halves"}, {"2/3", "two thirds"}, {"1/4", "one quarter"},
               {"5/8", "five eighths"}, {"1/16", "one sixteenth"}, {"3/100", "three hundredths"},
               {"1/1000", "one thousandth"}, {"3/125", "three one hundred twenty fifths"},
               {"1/1", "one over one"}, {"3/1", "three over one"}, {"1 1/2", "one and a half"},
               {"2 3/4", "two and three quarters"}, {"1 / 2", "one half"}, {"-1/2", "minus one halves"},
               {"1/4th", "one quarter"}, {"1/4nd", "one quarter"}, {"1/2 inch", kDeclines},
               {"1/2/3", kDeclines}, {"\xC2\xBD", kDeclines}, {"/2", kDeclines}, {"a/b", kDeclines});

}  // namespace
