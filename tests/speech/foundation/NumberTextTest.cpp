/*
 * Fixes how floating-point numbers are written as text, whatever the process locale. numberText
 * gives the shortest digits that read back as the same value, fixedDecimals gives a set number of
 * decimals, and decimalDouble widens a float to the double its short decimal stands for. The last
 * two tests repeat this under a German locale and in a log line from AudioConverter.
 */
#include "speech/foundation/NumberText.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "speech/foundation/AudioConverter.hpp"
#include "tests/support/RecordingLog.hpp"
#include "tests/support/ScopedLocale.hpp"

namespace {

using vocastrand::decimalDouble;
using vocastrand::fixedDecimals;
using vocastrand::numberText;

TEST(NumberTextTest, ShortestRoundTripFormsOfDoublesAndFloats) {
  // Whole numbers keep a trailing .0. Plain notation runs from 1e-4 up to just below 1e16, and
  // 9999999999999998 is the last double before the switch to an exponent.
  const struct {
    double value;
    const char* text;
  } doubles[] = {
      {1.0 / 3.0, "0.3333333333333333"}, {0.1, "0.1"},     {16000.0, "16000.0"},   {0.0, "0.0"},
      {-0.0, "-0.0"},                    {-2.5, "-2.5"},   {1e-4, "0.0001"},       {1e-7, "1e-07"},
      {1e16, "1e+16"},                   {1.5e300, "1.5e+300"}, {9999999999999998.0, "9999999999999998.0"},
      {NAN, "nan"},                      {INFINITY, "inf"}, {-INFINITY, "-inf"},
  };
  for (const auto& c : doubles) EXPECT_EQ(numberText(c.value), c.text) << c.text;
  // Floats need their own rows: 42.7f widened to double is about 42.70000076, so the double form
  // would show digits the float never carried.
  const struct {
    float value;
    const char* text;
  } floats[] = {{42.7f, "42.7"}, {0.1f, "0.1"}, {1.0f / 3.0f, "0.33333334"}, {512.3f, "512.3"}, {3e-7f, "3e-07"}};
  for (const auto& c : floats) EXPECT_EQ(numberText(c.value), c.text) << c.text;
  // Every text reads back as the value it came from.
  for (double value = 1e-6; value < 1e18; value *= 3.7) EXPECT_EQ(std::stod(numberText(value)), value);
}

TEST(NumberTextTest, FloatsKeepTheirShortDecimalWhenWidened) {
  EXPECT_EQ(decimalDouble(42.7f), 42.7);
  EXPECT_EQ(decimalDouble(0.1f), 0.1);
  // 1/3 has no short decimal, so only the way back to the same float is asked for.
  EXPECT_EQ(static_cast<float>(decimalDouble(1.0f / 3.0f)), 1.0f / 3.0f);
  EXPECT_TRUE(std::isnan(decimalDouble(NAN)));
  EXPECT_EQ(decimalDouble(std::numeric_limits<float>::max()), 3.4028235e38);
}

TEST(NumberTextTest, FixedDecimalsWriteWhatPrintfWritesInTheCLocale) {
  // 0.125 and 0.375 are exact in binary and so true ties, which go to the even digit: 0.12 and
  // 0.38. 2.675 is stored slightly below the tie and gives 2.67. Negative zero keeps its sign, NaN
  // does not.
  const struct {
    double value;
    int decimals;
    const char* text;
  } rows[] = {
      {9.0, 1, "9.0"},       {0.125, 2, "0.12"},   {0.375, 2, "0.38"},  // ties on the exact binary value
      {2.675, 2, "2.67"},    {1234.5, 0, "1234"},  {0.5, 0, "0"},       {1.5, 0, "2"},
      {-0.04, 1, "-0.0"},    {-2.25, 3, "-2.250"}, {1e20, 1, "100000000000000000000.0"},
      {0.1, 20, "0.10000000000000000555"},          {42.0, -1, "42"},  // no negative count of decimals
      {NAN, 2, "nan"},       {-NAN, 2, "nan"},     {INFINITY, 1, "inf"}, {-INFINITY, 0, "-inf"},
  };
  for (const auto& row : rows) EXPECT_EQ(fixedDecimals(row.value, row.decimals), row.text) << row.text;
  // The largest double has 309 digits before the point; the point and two decimals add 3.
  EXPECT_EQ(fixedDecimals(1.7976931348623157e308, 2).size(), 309u + 3u);
}

TEST(NumberTextTest, TheProcessLocaleChangesNothing) {
  testsupport::ScopedLocale german(testsupport::kGermanLocale);
  // Fatal, because without the locale the checks below would pass and prove nothing.
  ASSERT_TRUE(german.applied()) << testsupport::kGermanLocaleHint;
  EXPECT_EQ(numberText(2.5), "2.5");
  EXPECT_EQ(numberText(42.7f), "42.7");
  EXPECT_EQ(fixedDecimals(9.0, 1), "9.0");
  EXPECT_EQ(fixedDecimals(1234.5678, 2), "1234.57");
  EXPECT_EQ(decimalDouble(42.7f), 42.7);
}

// The converter's debug line shows its ratio in the shortest round-trip form.
TEST(NumberTextTest, TheConverterDebugLineShowsTheWholeRatio) {
  testsupport::RecordingLog log;
  const vocastrand::AudioConverter converter(16000.0, true);
  const auto out = converter.resample(std::vector<float>(48000, 0.25f), 48000.0);
  ASSERT_EQ(out.size(), 16000u);
  bool found = false;
  // Other messages may be logged as well; one exact match is enough.
  for (const auto& message : log.messages("AudioConverter")) {
    found |= message == "Audio conversion: 48000 samples \u2192 16000 samples, ratio: 0.3333333333333333";
  }
  EXPECT_TRUE(found);
}

}  // namespace
