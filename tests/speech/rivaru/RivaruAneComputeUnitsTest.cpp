/*
 * Checks how named values, presets and the operating system's major version each resolve to
 * compute units for seven stages. Expected sets are written out stage by stage, and the
 * version-dependent default is tested by overriding the reported system version for the length of
 * a scope. Version 26 puts the default's tail on the GPU and version 27 puts it on the CPU.
 */
#include <gtest/gtest.h>

#include "platform/core/SystemVersion.hpp"
#include "speech/rivaru/RivaruAneComputeUnits.hpp"

namespace vocastrand::rivaru {
namespace {

using Units = platform::ml::MLComputeUnits;
using frontend::TtsComputeUnitPreset;
constexpr Units ane = Units::cpuAndNeuralEngine;
constexpr Units gpu = Units::cpuAndGPU;
constexpr Units cpu = Units::cpuOnly;

TEST(RivaruAneComputeUnitsTest, NamedValuesHaveTheirStageUnits) {
  // The two tail values differ from allAne only at stages 4 and 6.
  const struct {
    RivaruAneComputeUnits value;
    RivaruAneComputeUnits expected;
  } cases[] = {
      {RivaruAneComputeUnits::allAne(), {ane, ane, ane, ane, ane, ane, ane}},
      {RivaruAneComputeUnits::cpuAndGpu(), {gpu, gpu, gpu, gpu, gpu, gpu, gpu}},
      {RivaruAneComputeUnits::cpuOnly(), {cpu, cpu, cpu, cpu, cpu, cpu, cpu}},
      {RivaruAneComputeUnits::aneTailGpu(), {ane, ane, ane, ane, gpu, ane, gpu}},
      {RivaruAneComputeUnits::aneTailCpu(), {ane, ane, ane, ane, cpu, ane, cpu}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.value, c.expected);
  // Neighbouring stages get different units, so an index off by one in forStage returns a wrong
  // value; valid indices are 0 to 6.
  const RivaruAneComputeUnits mixed{cpu, gpu, ane, Units::all, gpu, cpu, ane};
  const Units order[] = {cpu, gpu, ane, Units::all, gpu, cpu, ane};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(mixed.forStage(i), order[i]) << i;
  EXPECT_THROW(mixed.forStage(7), std::out_of_range);
}

TEST(RivaruAneComputeUnitsTest, DefaultFollowsTheMajorVersionEachTimeItIsRead) {
  {
    // The override lasts until the closing brace, so each block must read the default inside its
    // own scope.
    platform::ScopedOperatingSystemVersion version({26, 6, 0});
    EXPECT_EQ(RivaruAneComputeUnits::defaultUnits(), RivaruAneComputeUnits::aneTailGpu());
    EXPECT_EQ(RivaruAneComputeUnits::defaultUnits().noise, gpu);
    EXPECT_EQ(RivaruAneComputeUnits::fromPreset(TtsComputeUnitPreset::defaultPreset),
              RivaruAneComputeUnits::aneTailGpu());
  }
  {
    platform::ScopedOperatingSystemVersion version({27, 0, 0});
    EXPECT_EQ(RivaruAneComputeUnits::defaultUnits(), RivaruAneComputeUnits::aneTailCpu());
    EXPECT_EQ(RivaruAneComputeUnits::fromPreset(TtsComputeUnitPreset::defaultPreset),
              RivaruAneComputeUnits::aneTailCpu());
  }
  // The Linux stand-in version is 27: the tail stages run on the CPU, as everything does here.
  EXPECT_EQ(RivaruAneComputeUnits::defaultUnits(), RivaruAneComputeUnits::aneTailCpu());
}

TEST(RivaruAneComputeUnitsTest, PresetsMapToNamedValuesAndNoneToAneTailCpu) {
  EXPECT_EQ(RivaruAneComputeUnits::fromPreset(TtsComputeUnitPreset::allAne), RivaruAneComputeUnits::allAne());
  EXPECT_EQ(RivaruAneComputeUnits::fromPreset(TtsComputeUnitPreset::cpuAndGpu), RivaruAneComputeUnits::cpuAndGpu());
  EXPECT_EQ(RivaruAneComputeUnits::fromPreset(TtsComputeUnitPreset::cpuOnly), RivaruAneComputeUnits::cpuOnly());
  EXPECT_EQ(RivaruAneComputeUnits::fromPreset(TtsComputeUnitPreset::aneTailGpu), RivaruAneComputeUnits::aneTailGpu());
  // Version 26 is pinned because the default preset follows the system: under 27 it resolves to
  // aneTailCpu, which the loop below rejects.
  platform::ScopedOperatingSystemVersion version({26, 0, 0});
  for (TtsComputeUnitPreset preset : frontend::kAllTtsComputeUnitPresets) {
    EXPECT_NE(RivaruAneComputeUnits::fromPreset(preset), RivaruAneComputeUnits::aneTailCpu());
  }
}

}  // namespace
}  // namespace vocastrand::rivaru
