#include "platform/audio/Equalizer.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/platform/audio/GraphTestSupport.hpp"

namespace platform::audio {
namespace {

using testing::OfflineChain;
using testing::rms;
using testing::sine;

// Steady-state gain in dB of a sine through the node (the first half second settles).
double gainThrough(const std::shared_ptr<EqualizerNode>& node, double frequency) {
  OfflineChain chain(node);
  chain.start();
  const std::size_t frames = 48000;
  const auto out = chain.play(sine(frequency, 0.5, frames), frames);
  const auto reference = sine(frequency, 0.5, frames);
  const std::size_t from = 24000;
  return 20 * std::log10(rms(out.data() + from, frames - from) / rms(reference.data() + from, frames - from));
}

std::shared_ptr<EqualizerNode> highPassAt80() {
  auto eq = std::make_shared<EqualizerNode>(1);
  eq->band(0).setFilterType(FilterType::highPass);
  eq->band(0).setFrequency(80);
  eq->band(0).setBypass(false);
  return eq;
}

TEST(EqualizerTest, HighPassRemovesThirtyHertzAndKeepsSpeechFrequencies) {
  // A second-order Butterworth at 80 Hz: -17 dB at 30 Hz, -3 dB at the corner, flat above.
  struct Case {
    double frequency;
    double minimumDb;
    double maximumDb;
  };
  for (const Case& c : {Case{30, -18.0, -16.0}, Case{80, -3.3, -2.7}, Case{1000, -0.05, 0.05},
                        Case{4000, -0.05, 0.05}}) {
    const double gain = gainThrough(highPassAt80(), c.frequency);
    EXPECT_GE(gain, c.minimumDb) << c.frequency << " Hz";
    EXPECT_LE(gain, c.maximumDb) << c.frequency << " Hz";
  }
}

TEST(EqualizerTest, LowPassMirrorsTheHighPass) {
  auto eq = std::make_shared<EqualizerNode>(1);
  eq->band(0).setFilterType(FilterType::lowPass);
  eq->band(0).setFrequency(1000);
  eq->band(0).setBypass(false);
  EXPECT_NEAR(gainThrough(eq, 100), 0.0, 0.05);
  EXPECT_LT(gainThrough(eq, 5000), -25.0);
}

TEST(EqualizerTest, BypassedBandsAndNodesPassAudioUntouched) {
  auto fresh = std::make_shared<EqualizerNode>(2);  // new bands are bypassed
  OfflineChain a(fresh);
  a.start();
  const auto input = sine(30, 0.5, 2000);
  EXPECT_EQ(a.play(input, input.size()), input);

  auto bypassed = highPassAt80();
  bypassed->setBypass(true);
  OfflineChain b(bypassed);
  b.start();
  EXPECT_EQ(b.play(input, input.size()), input);
}

TEST(BiquadTest, MagnitudeResponseOfTheHighPass) {
  Biquad filter;
  filter.design(FilterType::highPass, 80, 24000);
  EXPECT_NEAR(20 * std::log10(filter.magnitudeAt(80, 24000)), -3.01, 0.05);
  EXPECT_NEAR(filter.magnitudeAt(30, 24000), 1 / std::sqrt(1 + std::pow(80.0 / 30.0, 4)), 0.01);
  EXPECT_NEAR(filter.magnitudeAt(1000, 24000), 1.0, 0.001);
}

}  // namespace
}  // namespace platform::audio
