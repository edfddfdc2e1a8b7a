/*
 * Holds the English date class to fixed readings in two layers. The first test calls the year
 * reading directly with numbers, and the table then sends written dates through the whole parser,
 * which must return the exact words or nothing. The split matters because the parser is stricter
 * than the year reading: 1900 is read as a year by the first and declined as a bare text by the
 * second. Rows share no state, so they can be added in any order.
 */
#include <gtest/gtest.h>

#include "normalization/src/tn/en/date.hpp"
#include "tests/normalization/TnClassCases.hpp"

using tn_test::kDeclines;

namespace {

// A year is mostly read as two halves, the hundreds and the last two digits: 1905 is 19 and 05,
// "nineteen oh five". Years such as 1000, 2000 and 2005 are read as whole numbers instead, and
// 2010 returns to halves.
TEST(Date, VerbalizeYearReadsEveryShape) {
  using tn::en::date::verbalize_year;
  EXPECT_EQ(verbalize_year(0), "zero");
  EXPECT_EQ(verbalize_year(42), "forty two");
  EXPECT_EQ(verbalize_year(500), "five hundred");
  EXPECT_EQ(verbalize_year(905), "nine oh five");
  EXPECT_EQ(verbalize_year(999), "nine ninety nine");
  EXPECT_EQ(verbalize_year(1000), "one thousand");
  EXPECT_EQ(verbalize_year(1900), "nineteen hundred");
  EXPECT_EQ(verbalize_year(2100), "twenty one hundred");
  EXPECT_EQ(verbalize_year(2000), "two thousand");
  EXPECT_EQ(verbalize_year(2005), "two thousand five");
  EXPECT_EQ(verbalize_year(2010), "twenty ten");
  EXPECT_EQ(verbalize_year(2024), "twenty twenty four");
  EXPECT_EQ(verbalize_year(1905), "nineteen oh five");
  EXPECT_EQ(verbalize_year(2105), "twenty one oh five");
  // The largest 32-bit value follows the same split: 4294967295 is 42949672 hundreds and 95, so
  // the first half is itself read as a number in the millions.
  EXPECT_EQ(verbalize_year(4294967295u), "forty two million nine hundred forty nine thousand six hundred "
                                         "seventy two ninety five");
}

// With slashes the month comes first, so 05/06/24 is the sixth of May; 25/12/2024 is read day
// first because 25 can't be a month. Days are bounded by 31 whatever the month, so 2/31/2024 is
// read. A written comma is kept in the reading. A two-digit year after slashes says its zero as
// "zero", while 1905 says "oh". Digits too many for a year, as in 99999999999 BC, are declined.
TN_CLASS_TABLE(Date, tn::en::date::parse,
               {"January 5, 2024", "january fifth, twenty twenty four"},
               {"Jan. 5th 2024", "january fifth twenty twenty four"}, {"Sept 5", "september fifth"},
               {"5 January 2024", "the fifth of january twenty twenty four"},
               {"the 5th January, 2024", "the fifth of january, twenty twenty four"},
               {"5-Jan-2024", "the fifth of january twenty twenty four"},
               {"12/25/2024", "december twenty fifth twenty twenty four"},
               {"25/12/2024", "the twenty fifth of december twenty twenty four"},
               {"05/06/24", "may sixth twenty four"}, {"1/5/05", "january fifth zero five"},
               {"2024-01-05", "january fifth twenty twenty four"}, {"01.05.2024", "january fifth twenty twenty four"},
               {"Jan/05/2024", "january fifth twenty twenty four"},
               {"2/31/2024", "february thirty first twenty twenty four"}, {"1.2.30", "january second thirty"},
               {"1990s", "nineteen nineties"}, {"1990 s", "nineteen nineties"}, {"'90s", "nineties"},
               {"80s", "eighties"}, {"10s", "tens"}, {"2000s", "two thousands"}, {"1900s", "nineteen hundreds"},
               {"2010s", "twenty tens"}, {"3Q2024", "the third quarter of twenty twenty four"},
               {"1q 24", "the first quarter of twenty four"}, {"500 BC", "five hundred BC"},
               {"2024 a.d.", "twenty twenty four AD"}, {"1066 AD", "ten sixty six AD"},
               {"1995", "nineteen ninety five"}, {"2005", "two thousand five"}, {"1905", "nineteen oh five"},
               {"May 5", "may fifth"}, {"5, January 2024", "the fifth of january, twenty twenty four"},
               {"1900", kDeclines}, {"2100", kDeclines}, {"999", kDeclines}, {"0999", kDeclines},
               {"1990's", kDeclines}, {"00s", kDeclines}, {"1995s", kDeclines}, {"'s", kDeclines},
               {"January 2024", kDeclines}, {"the 5th of January", kDeclines}, {"the January 5th", kDeclines},
               {"Q3 2024", kDeclines}, {"44 BCE", kDeclines}, {"13/13/2024", kDeclines},
               {"2024/13/01", kDeclines}, {"", kDeclines}, {"January 32", kDeclines},
               // Each bound beside its other end: day 0 and 32, month 0 and 13, quarter 0 and 5, the
               // bare year's 1001 and 2099 read, 2101 not; a decade from 1000 up; year 0 read where a year
               // may be any number.
               {"January 0", kDeclines}, {"2024-00-05", kDeclines}, {"0/5/2024", kDeclines}, {"5/0/2024", kDeclines},
               {"13/0/2024", kDeclines}, {"32/1/2024", kDeclines}, {"2/32/2024", kDeclines},
               {"0Q2024", kDeclines}, {"5Q2024", kDeclines}, {"4Q2024", "the fourth quarter of twenty twenty four"},
               {"1001", "ten oh one"}, {"2099", "twenty ninety nine"}, {"2101", kDeclines}, {"0990s", kDeclines},
               {"1000s", "one thousands"}, {"0 BC", "zero BC"}, {"1/5/0000", "january fifth zero"},
               {"99999999999 BC", kDeclines}, {"5/6/99999999999", kDeclines});

}  // namespace
