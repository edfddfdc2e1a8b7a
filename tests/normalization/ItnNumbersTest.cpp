// Spoken cardinals, ordinals, decimals, fractions and money written back as digits.
#include <gtest/gtest.h>

#include <string>

#include "normalization/src/itn/en/cardinal.hpp"
#include "normalization/src/itn/en/decimal.hpp"
#include "normalization/src/itn/en/fraction.hpp"
#include "normalization/src/itn/en/money.hpp"
#include "normalization/src/itn/en/ordinal.hpp"
#include "normalization/src/itn/en/text.hpp"
#include "tests/normalization/TnClassCases.hpp"

using tn_test::kDeclines;

namespace {

// The reader that turns words into a value is a parameter of parse_with_reading. Binding it here
// gives the one-argument function the table calls.
std::optional<std::string> plainCardinal(std::string_view text) {
  return itn::en::cardinal::parse_with_reading(text, itn::en::cardinal::words_to_number);
}

// Same parser, but with the reader that sets groups side by side.
std::optional<std::string> aviationCardinal(std::string_view text) {
  return itn::en::cardinal::parse_with_reading(text, itn::en::cardinal::words_to_number_aviation);
}

// A scale multiplies what precedes it and groups without one are written in sequence: "nineteen
// hundred oh five" is 19 x 100 + 5, and "twenty one two" is 21 then 2, 212. "zero" and a lone
// capitalised "Twelve" come back as typed. The limit is 2^127 - 1, and one more declines instead
// of wrapping. Repeated "sextillion" adds up, three of them making 3 x 10^21, while repeated
// "hundred" multiplies: nineteen give 10^38, which fits, and twenty give 10^40, which doesn't.
TN_CLASS_TABLE(ItnCardinal, plainCardinal,
               {"one hundred and five", "105"}, {"a thousand", "1000"}, {"Two Thousand Twenty", "2020"},
               {"one million two hundred thousand", "1200000"}, {"two crore", "20000000"},
               {"five lakh", "500000"}, {"one two three", "123"}, {"oh seven", "7"}, {"zero zero", "0"},
               {"nineteen hundred oh five", "1905"}, {"twenty hundred twelve", "2012"},
               {"fifteen hundred", "1500"}, {"nineteen hundred", "1900"}, {"negative twenty one", "-21"},
               {"minus five", "-5"}, {"minus zero", "-0"}, {"zero", "zero"}, {"Zero", "Zero"},
               {"Twelve", "Twelve"}, {"TWELVE", "TWELVE"}, {"twelve", "12"}, {"  twenty   one ", "21"},
               {"hundred", "100"}, {"thousand", "1000"}, {"two thousand twenty", "2020"},
               {"twenty one two", "212"}, {"hello", kDeclines}, {"", kDeclines}, {"and", kDeclines},
               {"a and a", kDeclines}, {"one hello", kDeclines},
               // "a" and "and" are number words only inside a number.
               {"and seven", kDeclines}, {"seven and", kDeclines}, {"a five", kDeclines}, {"five a", kDeclines},
               {"a hundred and five", "105"}, {"two thousand and one", "2001"},
               // The largest value that fits, and one that does not.
               {"one seven zero one four one one eight three four six zero four six nine two three one seven "
                "three one six eight seven three zero three seven one five eight eight four one zero "
                "five seven two seven",
                "170141183460469231731687303715884105727"},
               {"one seven zero one four one one eight three four six zero four six nine two three one seven "
                "three one six eight seven three zero three seven one five eight eight four one zero "
                "five seven two eight",
                kDeclines},
               {"sextillion sextillion sextillion", "3000000000000000000000"},
               {"hundred hundred hundred hundred hundred hundred hundred hundred hundred hundred hundred hundred "
                "hundred hundred hundred hundred hundred hundred hundred",
                "100000000000000000000000000000000000000"},
               {"hundred hundred hundred hundred hundred hundred hundred hundred hundred hundred hundred hundred "
                "hundred hundred hundred hundred hundred hundred hundred hundred",
                kDeclines});

// Groups are joined as digits, not added: "one twenty" is 1 then 20, and "twenty zero" is 20 then
// 0, hence 200. A scale still multiplies, so "two hundred" is also 200. One unknown word makes the
// whole text decline.
TN_CLASS_TABLE(ItnAviationCardinal, aviationCardinal,
               {"seven forty seven", "747"}, {"one twenty", "120"}, {"two hundred", "200"},
               {"twenty zero", "200"}, {"one two three", "123"}, {"eleven", "11"}, {"seven hello", kDeclines});

TEST(ItnCardinal, SingleDigitWords) {
  using itn::en::cardinal::single_digit_char;
  EXPECT_EQ(single_digit_char("oh"), '0');
  EXPECT_EQ(single_digit_char("o"), '0');
  EXPECT_EQ(single_digit_char("zero"), '0');
  EXPECT_EQ(single_digit_char("nine"), '9');
  // Ten needs two digits, so there is no single character to return.
  EXPECT_EQ(single_digit_char("ten"), std::nullopt);
  EXPECT_EQ(single_digit_char("nil"), std::nullopt);
}

// The ending follows the last two digits, so 11, 12, 13 and 112 take "th" where 22 and 123 take
// "nd" and "rd". "one thousand two hundredth" is 1000 + 2 x 100 = 1200, not 1002 x 100. Only a
// unit may follow a tens word, so "twenty tenth" declines, and so does an ordinal with another
// word after it.
TN_CLASS_TABLE(ItnOrdinal, itn::en::ordinal::parse,
               {"first", "1st"}, {"second", "2nd"}, {"third", "3rd"}, {"eleventh", "11th"}, {"twelfth", "12th"},
               {"thirteenth", "13th"}, {"twenty second", "22nd"}, {"one hundred twenty third", "123rd"},
               {"a hundred and first", "101st"}, {"one hundred and first", "101st"}, {"one hundred twelfth", "112th"},
               {"one thousand twentieth", "1020th"}, {"two hundredth", "200th"}, {"thousandth", "1000th"},
               {"hundredth", "100th"}, {"zeroth", "0th"}, {"three millionth", "3000000th"},
               {"Twenty First", "21st"}, {"twenty tenth", kDeclines}, {"eleven first", kDeclines},
               {"first place", kDeclines}, {"", kDeclines},
               // A scale ordinal scales only the group in front of it.
               {"one thousand two hundredth", "1200th"}, {"one hundred thousandth", "100000th"},
               {"two million three hundred thousandth", "2300000th"}, {"hello hundredth", kDeclines});

// Words after the point are written out as digits, so "oh five" keeps its zero and "twelve" gives
// .12. A closing scale word stays a word in its typed case ("5 Billion") unless the number before
// it holds a scale of its own; "hundred" doesn't count as one, hence "500 thousand" but 1200000.
// In a version each part is a whole number, and an empty or unreadable part rejects all of it.
TN_CLASS_TABLE(ItnDecimal, itn::en::decimal::parse,
               {"three point one four", "3.14"}, {"point five", ".5"}, {"minus one point five", "-1.5"},
               {"minus point five", "-.5"}, {"zero point five", "0.5"}, {"one point oh five", "1.05"},
               {"one point twelve", "1.12"}, {"one point five million", "1.5 million"},
               {"point five million", ".5 million"}, {"five million", "5 million"}, {"Five Billion", "5 Billion"},
               {"Two Thousand", "2 Thousand"}, {"three trillion", "3 trillion"}, {"minus five million", kDeclines},
               {"one", kDeclines}, {"one point", kDeclines}, {"one point hello", kDeclines},
               // A number part that holds a scale word of its own is one cardinal.
               {"one million two hundred thousand", "1200000"}, {"two billion five million", "2005000000"},
               {"five hundred thousand", "500 thousand"},
               // Two or more points make a version of whole-number parts.
               {"two point three point one", "2.3.1"}, {"version two point ten point zero", kDeclines},
               {"two point ten point zero", "2.10.0"}, {"one point oh point twelve point four", "1.0.12.4"},
               {"one point two point", kDeclines}, {"one point hello point two", kDeclines},
               // The typed scale word is cut through the case map, not by byte distance.
               {"f\u0130ve million", kDeclines}, {"five M\u0130LLION", kDeclines});

// The denominator must agree with the numerator, so "two third" and "one and a halves" decline.
// Nothing is reduced: "two halves" stays 2/2. In "one hundred and five halves" the "and" belongs
// to the number 105, whereas in "one and a half" it parts the whole number from the fraction. That
// fraction must be below one, so "one and five quarters" declines.
TN_CLASS_TABLE(ItnFraction, itn::en::fraction::parse,
               {"three quarters", "3/4"}, {"one half", "1/2"}, {"two halves", "2/2"}, {"seven sixteenths", "7/16"},
               {"two thirds", "2/3"}, {"one third", "1/3"}, {"five hundredths", "5/100"},
               {"three hundredths", "3/100"}, {"two third", kDeclines}, {"one hundredth", kDeclines},
               {"zero thirds", kDeclines}, {"half", kDeclines}, {"one second", kDeclines},
               {"two seconds", kDeclines}, {"one first", kDeclines}, {"minus two thirds", kDeclines},
               // Mixed numbers keep their whole part.
               {"one and a half", "1 1/2"}, {"two and three quarters", "2 3/4"}, {"ten and a quarter", "10 1/4"},
               {"one and a halves", kDeclines}, {"one and five quarters", kDeclines},
               {"one hundred and five halves", "105/2"});

// Two groups before the unit read as hundreds and the rest, so "five fifty" is 550 dollars, not
// 5.50. Single-digit cents are padded: five becomes .05. A scale word is kept as typed after the
// amount, and yuan is written as a word behind it, without a symbol. "one" takes the singular
// "dollar" only.
TN_CLASS_TABLE(ItnMoney, itn::en::money::parse,
               {"one dollars", kDeclines}, {"one dollar", "$1"}, {"five dollars", "$5"}, {"a hundred dollars", "$100"},
               {"five fifty dollars", "$550"}, {"nine ninety nine dollars", "$999"},
               {"fifteen hundred dollars", "$1500"}, {"twenty five hundred dollars", "$2500"},
               {"five twenty five dollars", "$525"}, {"five dollars and fifty cents", "$5.50"},
               {"five dollars and five cents", "$5.05"}, {"one dollar and one cent", "$1.01"},
               {"ten united states dollars and five cents", "$10.05"}, {"twenty dollars five", "$20.05"},
               {"five dollars fifty cents", "$5.50"}, {"twenty dollars one hundred", kDeclines},
               {"one cent", "$0.01"}, {"five cents", "$0.05"}, {"twenty five cents", "$0.25"},
               {"point five dollars", "$.5"}, {"one point five dollars", "$1.5"},
               {"ten point two five dollars", "$10.25"}, {"two million dollars", "$2 million"},
               {"Two Million Dollars", "$2 Million"}, {"one point five million dollars", "$1.5 million"},
               {"five trillion won", "\u20A95 trillion"}, {"Five Trillion Won", "\u20A95 trillion"},
               {"three million yen", "\u00A53 million"}, {"four point five billion yuan", "4.5 billion yuan"},
               {"five billion yuan", "5 billion yuan"}, {"five yen", kDeclines}, {"dollars", kDeclines},
               {"five dollars and one hundred cents", "$5.100"}, {"hello dollars", kDeclines});

TEST(ItnMoney, DigitRunsAndMoneyNumbers) {
  using itn::en::money::parse_decimal_digits;
  using itn::en::money::parse_money_number;
  // The result is a string of digits, not a value, so zeros keep their places. Empty input yields
  // an empty string, while one word that isn't a single digit fails the whole run.
  EXPECT_EQ(parse_decimal_digits("five oh"), "50");
  EXPECT_EQ(parse_decimal_digits(""), "");
  EXPECT_EQ(parse_decimal_digits("five ten"), std::nullopt);
  EXPECT_EQ(parse_money_number("fifteen hundred"), 1500);
  // The first group counts hundreds: 5 x 100 + 50. With "zero" in front, 0 x 100 + 50 leaves 50.
  EXPECT_EQ(parse_money_number("five fifty"), 550);
  EXPECT_EQ(parse_money_number("zero fifty"), 50);
  EXPECT_EQ(parse_money_number("twelve"), 12);
  EXPECT_EQ(parse_money_number("dollars"), std::nullopt);
}

// Classes search the lowered text but must cut the typed one, and lowering can change byte
// lengths. Offsets found in one therefore need mapping before they are used in the other.
TEST(ItnText, LoweredTextMapsBackToTypedCharacters) {
  using itn::en::text::Lowered;
  const Lowered plain("Doctor SMITH");
  EXPECT_EQ(plain.text(), "doctor smith");
  // Offsets count bytes and the end is exclusive.
  EXPECT_EQ(plain.typedSlice(7, 12), std::optional<std::string_view>("SMITH"));
  // U+0130 lower-cases to "i" and a combining dot: three bytes for two.
  const Lowered dotted("\u0130X am");
  EXPECT_EQ(dotted.text(), "i\u0307x am");
  EXPECT_EQ(dotted.typedOffset(0), 0u);
  // Offset 1 falls between the "i" and its combining dot, which both come from one typed
  // character, so no typed boundary matches it.
  EXPECT_EQ(dotted.typedOffset(1), std::nullopt);
  // The "x" starts at byte 3 of the lowered text but at byte 2 of the typed text.
  EXPECT_EQ(dotted.typedOffset(3), 2u);
  EXPECT_EQ(dotted.typedSlice(5, 7), std::optional<std::string_view>("am"));
  // The Kelvin sign lower-cases to one ASCII byte.
  const Lowered kelvin("5 \u212A");
  EXPECT_EQ(kelvin.text(), "5 k");
  // One lowered byte maps back to all three bytes of the typed sign.
  EXPECT_EQ(kelvin.typedSlice(2, 3), std::optional<std::string_view>("\u212A"));
  // A capital sigma ending a word lowers to a different letter than one elsewhere, so lowering has
  // to look at neighbouring characters.
  EXPECT_EQ(itn::en::text::lower("\u03A3\u039F\u03A3"), "\u03C3\u03BF\u03C2");
}

}  // namespace
