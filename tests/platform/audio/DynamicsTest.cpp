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
// The output meter is the loudest sample the block gave, wherever in the block it lies: in any
// lane of the groups the gains are applied in, or in the one-at-a-time tail after them.
TEST(DynamicsProcessorTest, OutputMeterIsTheBlocksLoudestSampleAtAnyPlace) {
  constexpr std::uint32_t frames = 19;
  for (std::uint32_t loud = 0; loud < frames; ++loud) {
    auto unit = std::make_shared<DynamicsProcessor>();
    setPlayersCurveAndTimes(*unit);
    OfflineChain chain(unit);
    chain.start();
    std::vector<float> input(frames, 0.01f);
    input[loud] = -0.5f;
    const auto out = chain.play(input, frames, frames);
    ASSERT_EQ(out.size(), frames);
    float peak = 0;
    for (const float x : out) peak = std::max(peak, std::abs(x));
    EXPECT_GT(std::abs(out[loud]), 0.9f * peak) << "the loud sample at " << loud << " is not the loudest output";
    EXPECT_FLOAT_EQ(unit->parameter(DynamicsProcessor::outputAmplitude), float(20 * std::log10(double(peak))))
        << "loud sample at " << loud;
  }
}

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
// in full, no short way through stretches at unity), on every channel after the pre-gain: what the
// unit must give bit for bit.
std::vector<std::vector<float>> limitedTheLongWay(const std::vector<std::vector<float>>& input, std::size_t frames,
                                                  double rate, float attack, float decay, float preGain) {
  const auto ring = static_cast<std::size_t>(std::lround(attack * rate)) + 1;
  const double recovery = std::exp(-1.0 / (decay * rate));
  const auto pre = static_cast<float>(std::pow(10.0, preGain / 20.0));
  std::vector<std::vector<float>> delay(input.size(), std::vector<float>(ring, 0.0f));
  std::vector<std::vector<float>> out(input.size(), std::vector<float>(frames));
  std::vector<float> required(ring, 1.0f);
  std::vector<double> envelopes(ring, 1.0);
  double sum = double(ring), envelope = 1.0;
  std::size_t position = 0;
  for (std::size_t n = 0; n < frames; ++n) {
    float peak = 0;
    for (std::size_t c = 0; c < input.size(); ++c) {
      const float x = (n < input[c].size() ? input[c][n] : 0.0f) * pre;
      delay[c][position] = x;
      peak = std::max(peak, std::abs(x));  // a sample that is no number raises no peak
    }
    required[position] = peak > 1.0f ? 1.0f / peak : 1.0f;
    const float hold = *std::min_element(required.begin(), required.end());
    const double recovered = 1.0 - (1.0 - envelope) * recovery;
    envelope = std::min(double(hold), recovered == envelope ? 1.0 : recovered);  // recovered all the way
    sum += envelope - envelopes[position];
    envelopes[position] = envelope;
    const std::size_t oldest = (position + 1) % ring;
    const float gain = std::min(static_cast<float>(sum / double(ring)), required[oldest]);
    for (std::size_t c = 0; c < input.size(); ++c) out[c][n] = delay[c][oldest] * gain;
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
// a size that does not divide the look-ahead, so stretches begin and end inside blocks. With two
// channels the second has peaks of its own (a reduction the first does not ask for), and a sample
// that is no number passes through where it needs no reduction; a pre-gain moves which samples do.
TEST(PeakLimiterTest, StretchesAtUnityGiveExactlyWhatTheFullComputationGives) {
  constexpr double rate = 24000;
  constexpr float attack = 0.002f, decay = 0.005f;
  std::vector<float> first = testing::sine(220, 0.6, 40000);
  first[3000] = 1.5f;
  first[3010] = -3.0f;
  first[12000] = 1.01f;
  first[16000] = 0.9f;  // over the ceiling only after a pre-gain of 3 dB
  for (std::size_t i = 20000; i < 20100; ++i) first[i] *= 2.4f;
  first[20150] = 1.2f;  // while the envelope still recovers from the burst
  first[39990] = 2.0f;  // near the end: the tail is rendered from zeros
  std::vector<float> second = testing::sine(330, 0.5, 40000);
  second[7000] = -1.8f;
  second[26000] = 1.3f;
  second[30000] = std::nanf("");
  struct Case {
    std::uint32_t channels;
    float preGain;
    std::uint32_t block;
  };
  for (const Case& row : {Case{1, 0, 37}, Case{1, 0, 512}, Case{1, 3, 37}, Case{1, -6, 512}, Case{2, 0, 37},
                          Case{2, 3, 512}}) {
    SCOPED_TRACE(::testing::Message() << row.channels << " channels, pre-gain " << row.preGain << " dB, block "
                                      << row.block);
    std::vector<std::vector<float>> input = {first};
    if (row.channels == 2) input.push_back(second);
    const auto expected = limitedTheLongWay(input, first.size() + 200, rate, attack, decay, row.preGain);
    auto limiter = std::make_shared<PeakLimiter>();
    limiter->setParameter(PeakLimiter::attackTime, attack);
    limiter->setParameter(PeakLimiter::decayTime, decay);
    limiter->setParameter(PeakLimiter::preGain, row.preGain);
    OfflineChain chain(limiter, rate, 0, row.channels);
    chain.start();
    const auto out = chain.playPlanes(input, expected.front().size(), row.block);
    ASSERT_EQ(out.size(), expected.size());
    for (std::size_t c = 0; c < out.size(); ++c) {
      ASSERT_EQ(out[c].size(), expected[c].size());
      for (std::size_t i = 0; i < out[c].size(); ++i) {
        if (std::isnan(expected[c][i])) {
          ASSERT_TRUE(std::isnan(out[c][i])) << "channel " << c << ", sample " << i;
        } else {
          ASSERT_EQ(out[c][i], expected[c][i]) << "channel " << c << ", sample " << i;
        }
      }
    }
  }
}

}  // namespace
}  // namespace platform::audio
