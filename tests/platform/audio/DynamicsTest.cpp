#include "platform/audio/Dynamics.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "tests/platform/audio/GraphTestSupport.hpp"
#include "tests/support/SpeechLikeSignal.hpp"

namespace platform::audio {
namespace {

using testing::OfflineChain;

ComponentDescription describe(std::string_view type, std::string_view subtype, std::string_view manufacturer) {
  ComponentDescription description;
  description.componentType = fourCharCode(type);
  description.componentSubType = fourCharCode(subtype);
  description.componentManufacturer = fourCharCode(manufacturer);
  return description;
}

std::vector<float> square(double amplitude, std::size_t frames, std::size_t period = 48) {
  std::vector<float> out(frames);
  for (std::size_t i = 0; i < frames; ++i) out[i] = static_cast<float>((i / (period / 2)) % 2 ? -amplitude : amplitude);
  return out;
}

double peak(const std::vector<float>& samples, std::size_t from = 0) {
  double result = 0;
  for (std::size_t i = from; i < samples.size(); ++i) result = std::max(result, double(std::abs(samples[i])));
  return result;
}

// The curve and detector times purlsound's compressor plays with.
void setPlayersCurveAndTimes(DynamicsProcessor& unit) {
  unit.setParameter(DynamicsProcessor::threshold, -28);
  unit.setParameter(DynamicsProcessor::headRoom, 6);
  unit.setParameter(DynamicsProcessor::expansionThreshold, -45);
  unit.setParameter(DynamicsProcessor::expansionRatio, 3);
  unit.setParameter(DynamicsProcessor::attackTime, 0.01f);
  unit.setParameter(DynamicsProcessor::releaseTime, 0.1f);
}

TEST(EffectUnitTest, MadeFromComponentDescriptions) {
  EXPECT_NE(std::dynamic_pointer_cast<DynamicsProcessor>(EffectUnit::make(describe("aufx", "dcmp", "appl"))), nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<PeakLimiter>(EffectUnit::make(describe("aufx", "lmtr", "appl"))), nullptr);
  EXPECT_EQ(EffectUnit::make(describe("aufx", "rvb2", "appl")), nullptr);
  EXPECT_EQ(EffectUnit::make(describe("aumu", "dcmp", "appl")), nullptr);
  EXPECT_EQ(EffectUnit::make(describe("aufx", "dcmp", "acme")), nullptr);
}

TEST(EffectUnitTest, ParametersHaveDefaultsRangesAndChecks) {
  DynamicsProcessor compressor;
  EXPECT_FLOAT_EQ(compressor.parameter(DynamicsProcessor::threshold), -20);
  EXPECT_FLOAT_EQ(compressor.parameter(DynamicsProcessor::headRoom), 5);
  EXPECT_FLOAT_EQ(compressor.parameter(DynamicsProcessor::overallGain), 0);
  compressor.setParameter(DynamicsProcessor::overallGain, 66);  // clamped to the range
  EXPECT_FLOAT_EQ(compressor.parameter(DynamicsProcessor::overallGain), 40);
  compressor.setParameter(DynamicsProcessor::attackTime, 0.01f);
  EXPECT_FLOAT_EQ(compressor.parameter(DynamicsProcessor::attackTime), 0.01f);
  EXPECT_THROW(compressor.setParameter(42, 1), std::invalid_argument);
  EXPECT_THROW(compressor.setParameter(DynamicsProcessor::compressionAmount, 1), std::invalid_argument);
  EXPECT_THROW(compressor.setParameter(DynamicsProcessor::threshold, 1, /*scope*/ 1), std::invalid_argument);
  EXPECT_THROW(compressor.setParameter(DynamicsProcessor::threshold, std::nanf("")), std::invalid_argument);

  PeakLimiter limiter;
  EXPECT_FLOAT_EQ(limiter.parameter(PeakLimiter::attackTime), 0.012f);
  EXPECT_FLOAT_EQ(limiter.parameter(PeakLimiter::decayTime), 0.024f);
  EXPECT_FLOAT_EQ(limiter.parameter(PeakLimiter::preGain), 0);
}

TEST(DynamicsProcessorTest, StaticCurveCompressesTowardThresholdPlusHeadroomAndExpandsBelow) {
  DynamicsProcessor unit;
  unit.setParameter(DynamicsProcessor::threshold, -28);
  unit.setParameter(DynamicsProcessor::headRoom, 6);
  unit.setParameter(DynamicsProcessor::expansionThreshold, -45);
  unit.setParameter(DynamicsProcessor::expansionRatio, 3);
  EXPECT_FLOAT_EQ(unit.staticOutputLevel(-35), -35);  // between the thresholds: unchanged
  EXPECT_FLOAT_EQ(unit.staticOutputLevel(-28), -28);
  EXPECT_NEAR(unit.staticOutputLevel(-27.9f), -27.9, 0.01);  // slope 1 at the threshold
  EXPECT_NEAR(unit.staticOutputLevel(-22), -28 + 6 * (1 - std::exp(-1.0)), 1e-4);
  EXPECT_LT(unit.staticOutputLevel(20), -22);  // never above threshold + headroom
  EXPECT_FLOAT_EQ(unit.staticOutputLevel(-50), -60);  // 5 dB under -45 becomes 15 dB under
}

TEST(DynamicsProcessorTest, SteadyLevelsSettleOnTheCurvePlusOverallGain) {
  struct Case {
    double inputDb;
    double overallDb;
  };
  for (const Case c : {Case{-6, 0}, Case{-6, 5.96}, Case{-35, 0}, Case{-60, 0}, Case{-20, -34.04}}) {
    auto unit = std::make_shared<DynamicsProcessor>();
    setPlayersCurveAndTimes(*unit);
    unit->setParameter(DynamicsProcessor::overallGain, static_cast<float>(c.overallDb));
    OfflineChain chain(unit);
    chain.start();
    // A square wave has a constant magnitude, so the detector settles exactly on its level.
    const auto out = chain.play(square(std::pow(10, c.inputDb / 20), 24000), 24000);
    const double expectedDb = unit->staticOutputLevel(static_cast<float>(c.inputDb)) + c.overallDb;
    EXPECT_NEAR(20 * std::log10(peak(out, 20000)), expectedDb, 0.05) << c.inputDb << " dB in";
    if (c.inputDb > -28) {
      EXPECT_LT(unit->parameter(DynamicsProcessor::compressionAmount), -1);
    }
  }
}

// The compressor's output computed sample by sample in double precision with the library's
// log10/exp/pow: what the unit must give within its stated tolerance.
std::vector<float> compressedExactly(const std::vector<float>& input, double rate, const DynamicsProcessor& unit) {
  const double threshold = unit.parameter(DynamicsProcessor::threshold);
  const double headRoom = unit.parameter(DynamicsProcessor::headRoom);
  const double ratio = unit.parameter(DynamicsProcessor::expansionRatio);
  const double expansionAt = unit.parameter(DynamicsProcessor::expansionThreshold);
  const double attack = std::exp(-1.0 / (unit.parameter(DynamicsProcessor::attackTime) * rate));
  const double release = std::exp(-1.0 / (unit.parameter(DynamicsProcessor::releaseTime) * rate));
  const double overall = unit.parameter(DynamicsProcessor::overallGain);
  std::vector<float> out(input.size());
  double envelope = 0;
  for (std::size_t i = 0; i < input.size(); ++i) {
    const double magnitude = std::abs(input[i]);
    const double coefficient = magnitude > envelope ? attack : release;
    envelope = coefficient * envelope + (1.0 - coefficient) * magnitude;
    const double level = 20 * std::log10(std::max(double(static_cast<float>(envelope)), 1e-12));
    double curved = level;
    if (level > threshold) curved = threshold + headRoom * (1 - std::exp(-(level - threshold) / headRoom));
    if (level < expansionAt) curved = expansionAt + (level - expansionAt) * ratio;
    const double change = std::max(curved - level, -120.0);
    out[i] = static_cast<float>(input[i] * std::pow(10.0, (change + overall) / 20));
  }
  return out;
}

// Speech with pauses, a loud stretch (compressed), a quiet one (expanded) and silence, rendered in
// blocks that do not divide the unit's working stretches: every sample's gain is within a
// thousandth of a decibel of the exact computation, the player's settings and the defaults alike.
TEST(DynamicsProcessorTest, GainsStayWithinAThousandthOfADecibelOfTheExactComputation) {
  constexpr double rate = 24000;
  std::vector<float> input = testsupport::speechLikeSignal(3.0, 5);
  for (std::size_t i = 24000; i < 36000; ++i) input[i] *= 4.0f;     // loud
  for (std::size_t i = 48000; i < 60000; ++i) input[i] *= 0.002f;   // far under the expansion threshold
  std::fill(input.begin() + 62000, input.begin() + 64000, 0.0f);    // digital silence
  for (const bool playerSettings : {true, false}) {
    for (const std::uint32_t block : {37u, 480u, 1000u}) {
      SCOPED_TRACE(::testing::Message() << "player settings " << playerSettings << ", block " << block);
      auto unit = std::make_shared<DynamicsProcessor>();
      if (playerSettings) {
        setPlayersCurveAndTimes(*unit);
        unit->setParameter(DynamicsProcessor::overallGain, 15.5f);
      }
      OfflineChain chain(unit, rate);
      chain.start();
      const auto out = chain.play(input, input.size(), block);
      const auto expected = compressedExactly(input, rate, *unit);
      double worst = 0;
      for (std::size_t i = 0; i < input.size(); ++i) {
        if (input[i] == 0.0f) {
          ASSERT_EQ(out[i], 0.0f) << "sample " << i;
          continue;
        }
        worst = std::max(worst, std::abs(20 * std::log10(double(out[i]) / double(expected[i]))));
      }
      EXPECT_LT(worst, 1e-3);
    }
  }
}

TEST(PeakLimiterTest, OutputNeverExceedsTheCeiling) {
  auto limiter = std::make_shared<PeakLimiter>();
  limiter->setParameter(PeakLimiter::attackTime, 0.002f);
  limiter->setParameter(PeakLimiter::decayTime, 0.02f);
  limiter->setParameter(PeakLimiter::preGain, 12);
  OfflineChain chain(limiter);
  chain.start();
  // Bursts of noise and single spikes far over full scale, with quiet stretches between.
  std::vector<float> input(48000);
  std::uint32_t state = 7;
  for (std::size_t i = 0; i < input.size(); ++i) {
    state = state * 1664525u + 1013904223u;
    const double noise = double(state >> 8) / double(1u << 23) - 1.0;
    const double burst = (i / 3000) % 2 ? 6.0 : 0.05;
    input[i] = static_cast<float>(noise * burst);
    if (i % 4999 == 0) input[i] = 9.0f;
  }
  const auto out = chain.play(input, input.size() + 100, 333);
  const double loudest = peak(out);
  EXPECT_LE(loudest, PeakLimiter::ceiling * (1 + 1e-6));
  EXPECT_GT(loudest, 0.95 * PeakLimiter::ceiling);  // it limits, it does not squash
}

TEST(PeakLimiterTest, QuietAudioPassesUnchangedAfterTheLookAhead) {
  auto limiter = std::make_shared<PeakLimiter>();
  limiter->setParameter(PeakLimiter::attackTime, 0.002f);
  OfflineChain chain(limiter);
  chain.start();
  const auto input = testing::sine(440, 0.9, 4800);
  const auto out = chain.play(input, 4848);
  for (std::size_t i = 0; i < 48; ++i) ASSERT_EQ(out[i], 0.0f);
  for (std::size_t i = 0; i < input.size(); ++i) ASSERT_NEAR(out[i + 48], input[i], 1e-6) << i;
}

TEST(PeakLimiterTest, GainRampsInBeforeAPeakAndRecoversAfterIt) {
  auto limiter = std::make_shared<PeakLimiter>();
  limiter->setParameter(PeakLimiter::attackTime, 0.002f);
  limiter->setParameter(PeakLimiter::decayTime, 0.02f);
  OfflineChain chain(limiter);
  chain.start();
  std::vector<float> input(9600, 0.5f);
  input[4800] = 2.0f;  // needs a gain of 0.5 on that one sample
  const auto out = chain.play(input, input.size() + 48);
  const auto gainAt = [&](std::size_t i) { return out[i + 48] / input[i]; };
  EXPECT_NEAR(gainAt(4800), 0.5, 1e-6);
  EXPECT_NEAR(gainAt(4700), 1.0, 1e-6);  // before the look-ahead window: untouched
  EXPECT_GT(gainAt(4790), 0.5);          // ramping in, no step
  EXPECT_LT(gainAt(4790), 1.0);
  EXPECT_LT(gainAt(4800 + 240), 0.9);    // 10 ms later still recovering
  EXPECT_GT(gainAt(4800 + 2400), 0.99);  // 100 ms (5 decay times) later: back to unity
}

// The limiter's gain design computed sample by sample the long way (the window's minimum searched
// in full, no short way through stretches at unity): what the unit must give bit for bit.
std::vector<float> limitedTheLongWay(const std::vector<float>& input, std::size_t frames, double rate, float attack,
                                     float decay) {
  const auto ring = static_cast<std::size_t>(std::lround(attack * rate)) + 1;
  const double recovery = std::exp(-1.0 / (decay * rate));
  std::vector<float> delay(ring, 0.0f), required(ring, 1.0f), out(frames);
  std::vector<double> envelopes(ring, 1.0);
  double sum = double(ring), envelope = 1.0;
  std::size_t position = 0;
  for (std::size_t n = 0; n < frames; ++n) {
    const float x = n < input.size() ? input[n] : 0.0f;
    delay[position] = x;
    required[position] = std::abs(x) > 1.0f ? 1.0f / std::abs(x) : 1.0f;
    const float hold = *std::min_element(required.begin(), required.end());
    envelope = std::min(double(hold), 1.0 - (1.0 - envelope) * recovery);
    sum += envelope - envelopes[position];
    envelopes[position] = envelope;
    const std::size_t oldest = (position + 1) % ring;
    out[n] = delay[oldest] * std::min(static_cast<float>(sum / double(ring)), required[oldest]);
    position = oldest;
    if (position == 0) {
      sum = 0;
      for (const double value : envelopes) sum += value;
    }
  }
  return out;
}

// Speech-like: long stretches under the ceiling, with single peaks and a loud burst over it, each
// followed by enough quiet for the envelope to come all the way back to 1; rendered in blocks of
// a size that does not divide the look-ahead, so stretches begin and end inside blocks.
TEST(PeakLimiterTest, StretchesAtUnityGiveExactlyWhatTheFullComputationGives) {
  constexpr double rate = 24000;
  constexpr float attack = 0.002f, decay = 0.005f;
  std::vector<float> input = testing::sine(220, 0.6, 40000);
  input[3000] = 1.5f;
  input[3010] = -3.0f;
  input[12000] = 1.01f;
  for (std::size_t i = 20000; i < 20100; ++i) input[i] *= 2.4f;
  input[20150] = 1.2f;  // while the envelope still recovers from the burst
  input[39990] = 2.0f;  // near the end: the tail is rendered from zeros
  const auto expected = limitedTheLongWay(input, input.size() + 200, rate, attack, decay);
  for (const std::uint32_t block : {37u, 512u}) {
    SCOPED_TRACE(block);
    auto limiter = std::make_shared<PeakLimiter>();
    limiter->setParameter(PeakLimiter::attackTime, attack);
    limiter->setParameter(PeakLimiter::decayTime, decay);
    OfflineChain chain(limiter, rate);
    chain.start();
    const auto out = chain.play(input, expected.size(), block);
    ASSERT_EQ(out.size(), expected.size());
    for (std::size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], expected[i]) << "sample " << i;
  }
}

}  // namespace
}  // namespace platform::audio
