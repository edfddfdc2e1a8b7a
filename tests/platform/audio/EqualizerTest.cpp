#include "platform/audio/Equalizer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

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

// The filter worked out four samples at a time gives what the recursion gives sample by sample,
// whatever lengths the blocks have (remainders of one to three samples, blocks shorter than four,
// the state carried across them), for both filter types.
TEST(BiquadTest, BlocksOfAnyLengthFollowTheRecursionSampleBySample) {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> noise(-0.3f, 0.3f);
  std::vector<float> input(6000);
  for (std::size_t i = 0; i < input.size(); ++i) {
    input[i] = 0.6f * float(std::sin(2 * std::numbers::pi * 50 * double(i) / 24000)) + noise(random);
  }
  const std::vector<std::vector<std::uint32_t>> blockings = {{4096}, {480}, {1}, {3, 1, 2, 5, 7}, {4, 333, 2}};
  for (const FilterType type : {FilterType::highPass, FilterType::lowPass}) {
    // The cookbook's Butterworth section at 80 Hz, Q = 1/sqrt 2, run in transposed direct form II.
    const double w0 = 2 * std::numbers::pi * 80 / 24000, cosw = std::cos(w0);
    const double alpha = std::sin(w0) / std::numbers::sqrt2, a0 = 1 + alpha;
    const double sign = type == FilterType::highPass ? 1 : -1;
    const double b0 = (1 + sign * cosw) / 2 / a0, b1 = -sign * (1 + sign * cosw) / a0, b2 = b0;
    const double a1 = -2 * cosw / a0, a2 = (1 - alpha) / a0;
    std::vector<double> expected(input.size());
    double z1 = 0, z2 = 0;
    for (std::size_t i = 0; i < input.size(); ++i) {
      const double x = input[i], y = b0 * x + z1;
      z1 = b1 * x - a1 * y + z2;
      z2 = b2 * x - a2 * y;
      expected[i] = y;
    }
    for (const auto& lengths : blockings) {
      Biquad filter;
      filter.design(type, 80, 24000);
      filter.reset(1);
      std::vector<float> out = input;
      std::size_t at = 0;
      for (std::size_t k = 0; at < out.size(); ++k) {
        const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(lengths[k % lengths.size()], out.size() - at));
        filter.process(0, out.data() + at, n);
        at += n;
      }
      for (std::size_t i = 0; i < out.size(); ++i) {
        ASSERT_NEAR(out[i], expected[i], 1e-6) << "sample " << i << ", first block " << lengths.front();
      }
    }
  }
}

}  // namespace
}  // namespace platform::audio
