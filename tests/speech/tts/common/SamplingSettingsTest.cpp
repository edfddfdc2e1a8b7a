// The check of a sampling setting: every range takes its bounds and refuses the values just beyond
// them, and no range takes a value that is not a finite number; the refusal names the setting, the
// range and the value.
#include "speech/tts/common/SamplingSettings.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using vocastrand::tts::samplingSettingProblem;
using vocastrand::tts::SettingRange;

TEST(SamplingSettings, RangesTakeTheirBoundsAndRefuseWhatLiesBeyond) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    SettingRange range;
    float value;
    std::string problem;  // empty: usable
  };
  const std::vector<Case> cases{
      {{}, -1e30F, ""},
      {{}, nan, "x must be a finite number, got nan"},
      {SettingRange::atLeast(0), 0.0F, ""},
      {SettingRange::atLeast(0), -0.0F, ""},
      {SettingRange::atLeast(0), -1e-7F, "x must be a finite number of at least 0, got -1e-07"},
      {SettingRange::atLeast(0), inf, "x must be a finite number of at least 0, got inf"},
      {SettingRange::above(0), 1e-7F, ""},
      {SettingRange::above(0), 0.0F, "x must be a finite number greater than 0, got 0.0"},
      {SettingRange::above(0), nan, "x must be a finite number greater than 0, got nan"},
      {SettingRange::between(0, 1), 0.0F, ""},
      {SettingRange::between(0, 1), 1.0F, ""},
      {SettingRange::between(0, 1), std::nextafter(1.0F, 2.0F),
       "x must be a finite number from 0 to 1, got 1.0000001"},
      {SettingRange::between(0, 1), -inf, "x must be a finite number from 0 to 1, got -inf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(samplingSettingProblem("x", c.value, c.range).value_or(""), c.problem);
  }
}

}  // namespace
