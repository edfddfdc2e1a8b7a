#include <gtest/gtest.h>

#include "normalization/src/tn/en/classes.hpp"

namespace {

struct SpanRow {
  const char* span;
  const char* reading;
  int score;
};

class SpanOrder : public ::testing::TestWithParam<SpanRow> {};

// Each row is read by the class named in the comment, which must win over later classes that
// would read it too.
TEST_P(SpanOrder, FirstClassDecidesWithItsScore) {
  const SpanRow& row = GetParam();
  const auto reading = tn::en::read_span(row.span);
  ASSERT_TRUE(reading.has_value()) << row.span;
  EXPECT_EQ(reading->text, row.reading);
  EXPECT_EQ(reading->score, row.score);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SpanOrder,
    ::testing::Values(SpanRow{"Dr.", "doctor", 100},                                // whitelist
                      SpanRow{"2+2=4", "two plus two equals four", 96},             // math
                      SpanRow{"Chapter IV", "Chapter four", 94},                    // roman
                      SpanRow{"$5", "five dollars", 95},                            // money, not word
                      SpanRow{"5 km", "five kilometers", 90},                       // measure
                      SpanRow{"123 Main St", "one twenty three Main Street", 89},   // address
                      SpanRow{"1995", "nineteen ninety five", 88},                  // date, not cardinal
                      SpanRow{"7:30", "seven thirty", 85},                          // time
                      SpanRow{"1/2", "one half", 81},                               // fraction, not word
                      SpanRow{"example.com", "example dot com", 82},                // electronic
                      SpanRow{"5-10", "five - ten", 79},                            // range, not serial
                      SpanRow{"555-123-4567", "five five five, one two three, four five six seven", 78},
                      SpanRow{"21st", "twenty first", 75},                          // ordinal, not serial
                      SpanRow{"3.14", "three point one four", 73},                  // decimal
                      SpanRow{"42", "forty two", 70},                               // cardinal, not serial
                      SpanRow{"ABC123", "ABC one two three", 65},                   // serial, not word
                      SpanRow{"C#", "C hash", 60}));                                // word

TEST(WholeText, FollowsTheWholeTextOrder) {
  EXPECT_EQ(tn::en::read_whole("Dr."), "doctor");
  EXPECT_EQ(tn::en::read_whole("1995"), "nineteen ninety five");
  EXPECT_EQ(tn::en::read_whole("555-123-4567"), "five five five, one two three, four five six seven");
  // The whole-text order has no address, serial or word class.
  EXPECT_EQ(tn::en::read_whole("123 Main St"), std::nullopt);
  EXPECT_EQ(tn::en::read_whole("ABC123"), std::nullopt);
  EXPECT_EQ(tn::en::read_whole("C#"), std::nullopt);
}

TEST(Spans, EmptyAndUnreadSpansGiveNothing) {
  EXPECT_EQ(tn::en::read_span(""), std::nullopt);
  EXPECT_FALSE(tn::en::read_span("hello").has_value());
  EXPECT_FALSE(tn::en::read_span("He did").has_value());
}

}  // namespace
