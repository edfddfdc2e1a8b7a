#include "speech/foundation/NumberText.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <string>

#include "speech/foundation/AudioConverter.hpp"
#include "tests/support/RecordingLog.hpp"

namespace {

using vocastrand::decimalDouble;
using vocastrand::numberText;

TEST(NumberTextTest, ShortestRoundTripFormsOfDoublesAndFloats) {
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
  EXPECT_EQ(static_cast<float>(decimalDouble(1.0f / 3.0f)), 1.0f / 3.0f);
  EXPECT_TRUE(std::isnan(decimalDouble(NAN)));
  EXPECT_EQ(decimalDouble(std::numeric_limits<float>::max()), 3.4028235e38);
}

TEST(NumberTextTest, TheProcessLocaleChangesNothing) {
  struct LocaleScope {
    std::string previous = std::setlocale(LC_ALL, nullptr);
    ~LocaleScope() { std::setlocale(LC_ALL, previous.c_str()); }
  } restore;
  ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "scripts/setup generates the German locale";
  EXPECT_EQ(numberText(2.5), "2.5");
  EXPECT_EQ(numberText(42.7f), "42.7");
  EXPECT_EQ(decimalDouble(42.7f), 42.7);
}

// The converter's debug line shows its ratio in the shortest round-trip form.
TEST(NumberTextTest, TheConverterDebugLineShowsTheWholeRatio) {
  testsupport::RecordingLog log;
  const vocastrand::AudioConverter converter(16000.0, true);
  const auto out = converter.resample(std::vector<float>(48000, 0.25f), 48000.0);
  ASSERT_EQ(out.size(), 16000u);
  bool found = false;
  for (const auto& message : log.messages("AudioConverter")) {
    found |= message == "Audio conversion: 48000 samples \u2192 16000 samples, ratio: 0.3333333333333333";
  }
  EXPECT_TRUE(found);
}

}  // namespace
