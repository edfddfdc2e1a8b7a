/*
 * Checks how times are read aloud, first through a table of whole inputs and then by calling the
 * hour-and-minute speller and the number reader directly. Two fields are read as a time of day and
 * three as a duration.
 */
#include <gtest/gtest.h>

#include "normalization/src/tn/en/time.hpp"
#include "tests/normalization/TnClassCases.hpp"

using tn_test::kDeclines;

namespace {

// A dot between hour and minute, or an hour alone, needs an a.m. or p.m. mark: 7.30 declines but
// 7.30 a.m. reads. The hour may reach 23 even with that mark.
TN_CLASS_TABLE(Time, tn::en::time::parse,
               {"7:30", "seven thirty"}, {"7:05", "seven oh five"}, {"7:5", "seven oh five"},
               {"7:00", "seven o'clock"}, {"7:00 pm", "seven PM"}, {"07:30 PM", "seven thirty PM"},
               {"12:30pm est", "twelve thirty PM EST"}, {"13:45", "thirteen forty five"}, {"0:15", "zero fifteen"},
               {"1:01:01", "one hour one minute and one second"},
               {"12:30:45", "twelve hours thirty minutes and forty five seconds"},
               {"0:00:00", "zero hours zero minutes and zero seconds"}, {"7.30 a.m.", "seven thirty AM"},
               {"7 pm", "seven PM"}, {"7pm", "seven PM"}, {"7:30 utc", "seven thirty UTC"},
               {"9 a.m PST", "nine AM PST"}, {"9:15 g.m.t", "nine fifteen GMT"},
               {"24:00", kDeclines}, {"7:60", kDeclines}, {"7:30:00:00", kDeclines}, {"7:", kDeclines},
               {"7.30", kDeclines}, {"7", kDeclines}, {"est", kDeclines}, {"", kDeclines},
               {"99999999999:00", kDeclines}, {"-7:30", kDeclines},
               // Each field's largest value beside the one past it, in every form that reads it.
               {"23:59", "twenty three fifty nine"}, {"24:00:00", kDeclines}, {"1:60:00", kDeclines},
               {"1:01:60", kDeclines}, {"23:59:59", "twenty three hours fifty nine minutes and fifty nine seconds"},
               {"23.59 pm", "twenty three fifty nine PM"}, {"24.00 pm", kDeclines}, {"7.60 pm", kDeclines},
               {"23 pm", "twenty three PM"}, {"24 pm", kDeclines});

TEST(Time, HourAndMinuteReadings) {
  EXPECT_EQ(tn::en::time::spell_hour_minute(7, 0, true), "seven o'clock");
  // With the flag false a whole hour is the bare number, as in the table's 7:00 pm, read seven PM.
  EXPECT_EQ(tn::en::time::spell_hour_minute(7, 0, false), "seven");
  EXPECT_EQ(tn::en::time::spell_hour_minute(7, 9, false), "seven oh nine");
  EXPECT_EQ(tn::en::time::parse_u32(" 42 "), 42u);
  // One past the largest 32-bit value, 4294967295, gives no number instead of wrapping to 0.
  EXPECT_EQ(tn::en::time::parse_u32("4294967296"), std::nullopt);
  EXPECT_EQ(tn::en::time::parse_u32("+4"), std::nullopt);
}

}  // namespace
