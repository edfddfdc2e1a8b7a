// Spoken dates and clock times written back.
#include <gtest/gtest.h>

#include "normalization/src/itn/en/date.hpp"
#include "normalization/src/itn/en/time.hpp"
#include "tests/normalization/TnClassCases.hpp"

using tn_test::kDeclines;

namespace {

// Each pair is the spoken input and the expected text, with kDeclines where the parser gives no
// result. Context decides ambiguous numbers: "twenty twenty" alone is declined, yet after "may" it
// is the year 2020, while "may ten" is a day. Day-first dates need "of", so "the fifth may" is
// declined. The month keeps the case it was spoken in, and the order of day and month follows the
// input.
TN_CLASS_TABLE(ItnDate, itn::en::date::parse,
               {"the fifth of may", "5 may"}, {"The fifth of May twenty twenty", "5 May 2020"},
               {"the twenty first of march", "21 march"}, {"the fifth of hello", kDeclines},
               {"the fifth may", kDeclines}, {"may fifth", "may 5"},
               {"january twenty first twenty twenty", "january 21 2020"}, {"may twenty twenty", "may 2020"},
               {"may ten", "may 10"}, {"May thirty two", kDeclines}, {"june first two thousand", "june 1 2000"},
               {"june fifth nineteen ninety", "june 5 1990"}, {"june five twenty twenty", "june 5 2020"}, {"nineteen eighty four", "1984"},
               {"twenty nineteen", "2019"}, {"twenty twenty one", "2021"}, {"twenty twenty", kDeclines},
               {"two thousand and five", "2005"}, {"two thousand", "2000"}, {"one thousand", "1000"},
               {"nineteen oh five", "1905"}, {"nineteen o five", "1905"}, {"nineteen", kDeclines},
               {"nineteen eighties", "1980s"}, {"eighties", "80s"}, {"twenty one twenties", "2120s"},
               {"the eighties", kDeclines}, {"first quarter of twenty twenty", "Q1 2020"},
               {"fourth quarter of nineteen ninety nine", "Q4 1999"}, {"three hundred b c", "300BC"},
               {"nineteen eighty four a d", "1984AD"}, {"five hundred bc", "500BC"}, {"hello", kDeclines},
               {"", kDeclines});

// "To" phrases count back from the named hour: "quarter to five" is 60 - 15 = 45 minutes in hour
// 4, and "quarter to one" wraps to 12:45. "Ten thirty" is declined without a period, though "ten
// oh five" and "seven thirty" are accepted. The period is written in capitals only when both
// letters are capitals, so "Pm" gives "p.m.", and the zone keeps its typed case. "Thirteen p m"
// stays 13:00 rather than being converted.
TN_CLASS_TABLE(ItnTime, itn::en::time::parse,
               {"seven thirty", "07:30"}, {"ten thirty", kDeclines}, {"ten thirty a m", "10:30 a.m."},
               {"ten oh five", "10:05"}, {"seven forty five", "07:45"}, {"seven p m", "07:00 p.m."},
               {"seven", kDeclines}, {"seven in the evening", "07:00 p.m."},
               {"six in the morning", "06:00 a.m."}, {"SEVEN PM", "07:00 P.M."}, {"SEVEN AM", "07:00 A.M."},
               {"seven Pm", "07:00 p.m."}, {"quarter to one", "12:45"}, {"quarter to five", "04:45"},
               {"ten to seven", "06:50"}, {"twenty five minutes to three", "02:35"},
               {"five mins to nine", "08:55"}, {"half past three", "03:30"}, {"quarter past two", "02:15"},
               {"seven o'clock", "07:00"}, {"seven oclock", "07:00"},
               {"two thirty p m e s t", "02:30 p.m. est"}, {"two thirty p m G M T", "02:30 p.m. GMT"},
               {"nine am pst", "09:00 a.m. pst"}, {"meet at ten to seven p m", "meet at 06:50 p.m."},
               {"Meet At ten to seven PM", "Meet At 06:50 P.M."}, {"seven sixty", kDeclines},
               {"thirteen p m", "13:00 p.m."}, {"twenty five p m", kDeclines}, {"hello", kDeclines},
               // The typed zone and period are cut through the case map: a character whose
               // lower-case form is longer never leaves half a character behind.
               {"\u0130 two thirty p m est", kDeclines}, {"two thirty p m \u0130st", kDeclines});

TEST(ItnTime, FormatsHourAndMinuteWithTwoDigits) {
  // An empty period or zone adds no space, so the result has no trailing or doubled blanks.
  EXPECT_EQ(itn::en::time::format_time(7, 5, "", ""), "07:05");
  EXPECT_EQ(itn::en::time::format_time(12, 45, "p.m.", "est"), "12:45 p.m. est");
  EXPECT_EQ(itn::en::time::format_time(3, 0, "", "GMT"), "03:00 GMT");
}

TEST(ItnDate, YearWordsAndMonths) {
  using itn::en::date::find_month;
  using itn::en::date::parse_year_number;
  // The first word gives the century and "oh" fills the tens place: 19 * 100 + 5 = 1905.
  EXPECT_EQ(parse_year_number("nineteen oh five"), 1905);
  // Every "and" is skipped, even a repeated one, leaving 2000 + 5.
  EXPECT_EQ(parse_year_number("two thousand and and five"), 2005);
  EXPECT_EQ(parse_year_number("one thousand and five"), 1005);
  EXPECT_EQ(parse_year_number("nineteen oh hello"), std::nullopt);
  // A bare "fifty" is no year, and neither is a thousands count as large as twelve.
  EXPECT_EQ(parse_year_number("fifty"), std::nullopt);
  EXPECT_EQ(parse_year_number("twelve thousand"), std::nullopt);
  EXPECT_EQ(find_month("may"), std::optional<std::string_view>("may"));
  // The lookup wants the full name in lower case. The date table above accepts "May", so case has
  // to be handled outside this function.
  EXPECT_EQ(find_month("May"), std::nullopt);
  EXPECT_EQ(find_month("sept"), std::nullopt);
}

}  // namespace
