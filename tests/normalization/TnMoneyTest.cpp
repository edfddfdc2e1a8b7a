/*
 * Checks how currency amounts become words, first through amount_words, which spells a signed
 * integer, and then through the money parser, which adds the currency, cents, scale words and
 * "per" units. The table pairs written amounts with their reading or with kDeclines.
 */
#include <gtest/gtest.h>

#include <limits>

#include "normalization/src/tn/en/money.hpp"
#include "tests/normalization/TnClassCases.hpp"

using tn_test::kDeclines;

namespace {

TEST(Money, AmountWordsPutAndBeforeTheLastGroup) {
  using tn::en::money::amount_words;
  EXPECT_EQ(amount_words(0), "zero");
  EXPECT_EQ(amount_words(105), "one hundred and five");
  // The "and" appears even though the last group, 005, has no hundreds. number_to_words_and gives
  // "one thousand five" for the same value, so the two functions cannot be swapped.
  EXPECT_EQ(amount_words(1005), "one thousand and five");
  EXPECT_EQ(amount_words(2000050), "two million and fifty");
  EXPECT_EQ(amount_words(1234), "one thousand two hundred and thirty four");
  // With an empty last group there is nothing to join, so no "and" is added.
  EXPECT_EQ(amount_words(3000), "three thousand");
  EXPECT_EQ(amount_words(-5), "minus five");
  // The largest signed 64-bit value must still yield words; the exact wording is left open here.
  EXPECT_FALSE(amount_words(std::numeric_limits<std::int64_t>::max()).empty());
}

// A fraction is read as cents when nothing but zeros follows its second digit: "$.5" is fifty
// cents and "$1.100" is one dollar ten cents. Otherwise the amount is read as a decimal with all
// its digits kept, so "$1.2340" ends in "four zero dollars". Zero cents are left unsaid. Scale
// words are case-sensitive ("$3 trillion" reads, "$3 Trillion" does not), though "$5M" and "$5m"
// agree. The twenty-digit amounts exceed the 64-bit range and decline.
TN_CLASS_TABLE(Money, tn::en::money::parse,
               {"$5", "five dollars"}, {"$1", "one dollar"}, {"$ 5", "five dollars"}, {"$0", "zero dollars"},
               {"$0.00", "zero dollars"}, {"$.5", "fifty cents"}, {"$0.01", "one cent"}, {"$1.00", "one dollar"},
               {"$1.5", "one dollar fifty cents"}, {"$1.05", "one dollar five cents"},
               {"$1.100", "one dollar ten cents"}, {"$1.234", "one point two three four dollars"},
               {"$1.2340", "one point two three four zero dollars"}, {"$.125", "point one two five dollars"},
               {"$1,234.56", "one thousand two hundred and thirty four dollars fifty six cents"},
               {"$1,000,050", "one million and fifty dollars"}, {"$1,005", "one thousand and five dollars"},
               {"US$5", "five us dollars"}, {"\u20AC2.10", "two euros ten cents"},
               {"\u00A31.01", "one pound one penny"}, {"\u00A33.50", "three pounds fifty pence"},
               {"\u00A5500", "five hundred yen"}, {"\u00A5100", "one hundred yen"}, {"\u20A95000", "five thousand won"},
               {"$5M", "five million dollars"}, {"$5m", "five million dollars"}, {"$1M", "one million dollars"},
               {"$2.5B", "two point five billion dollars"}, {"$3 trillion", "three trillion dollars"},
               {"$1,500 million", "one thousand five hundred million dollars"},
               {"$1.25 billion", "one point two five billion dollars"}, {"\u20AC3k", "three thousand euros"},
               {"$1,500.5M", "one thousand five hundred point five million dollars"},
               {"$20/hr", "twenty dollars per hour"}, {"$5 / mo", "five dollars per month"},
               {"$3 Trillion", kDeclines}, {"$.5M", kDeclines}, {"$20/Hr", kDeclines}, {"$20/month", kDeclines},
               {"5$", kDeclines}, {"$", kDeclines}, {"$5 dollars", kDeclines}, {"$-5", kDeclines},
               {"$99999999999999999999", kDeclines}, {"$99999999999999999999M", kDeclines}, {"$,", kDeclines},
               {"", kDeclines});

}  // namespace
