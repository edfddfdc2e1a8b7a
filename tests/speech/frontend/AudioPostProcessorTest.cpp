/*
 * Feeds hand-made sample lists and generated sine tones through the in-place filters of
 * AudioPostProcessor and checks what comes back. The filters overwrite their input, so each
 * comparison needs a copy or a freshly generated tone as its reference. Small lists pin the
 * recurrences sample by sample, while long tones are judged by their level once the start-up
 * transient is over. The chain test uses the single filters as its reference, so it covers the
 * choice and order of stages, not the filter arithmetic.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "speech/frontend/TTS/Shared/AudioPostProcessor.hpp"

namespace vocastrand::frontend {
namespace {

constexpr float kRate = 24000.0f;

std::vector<float> sine(float frequency, std::size_t count) {
  std::vector<float> samples(count);
  for (std::size_t i = 0; i < count; ++i) samples[i] = std::sin(6.2831855f * frequency * static_cast<float>(i) / kRate);
  return samples;
}

// Root mean square over the second half, after the filters have settled.
float settledRms(const std::vector<float>& samples) {
  double sum = 0;
  for (std::size_t i = samples.size() / 2; i < samples.size(); ++i) sum += samples[i] * samples[i];
  return static_cast<float>(std::sqrt(sum / static_cast<double>(samples.size() - samples.size() / 2)));
}

TEST(AudioPostProcessorTest, ShortListsAreLeftAloneOrChangeOnlyTheirSecondSample) {
  std::vector<float> empty;
  std::vector<float> one = {0.5f};
  for (auto* samples : {&empty, &one}) {
    const auto before = *samples;
    AudioPostProcessor::removeRumble(*samples, kRate, 80);
    AudioPostProcessor::smoothHighFrequencies(*samples, kRate, 10000);
    AudioPostProcessor::deEss(*samples, kRate, 6000, -6);
    EXPECT_EQ(*samples, before);
  }
  std::vector<float> two = {0.5f, 1.0f};
  AudioPostProcessor::deEss(two, kRate, 6000, -6);
  EXPECT_EQ(two, (std::vector<float>{0.5f, 1.0f}));
  // deEss left the list as it was, so the previous output starts at 0 and the second sample
  // becomes about 0.979 * (0 + 1.0 - 0.5) = 0.49.
  AudioPostProcessor::removeRumble(two, kRate, 80);
  EXPECT_EQ(two[0], 0.5f);
  EXPECT_NE(two[1], 1.0f);
}

TEST(AudioPostProcessorTest, OnePoleFiltersFollowTheirRecurrences) {
  const float rc = 1.0f / (6.2831855f * 80.0f);
  const float dt = 1.0f / kRate;
  const float alpha = rc / (rc + dt);
  EXPECT_NEAR(alpha, 0.979, 0.001);
  std::vector<float> steps = {0.0f, 1.0f, 1.0f, 0.0f};
  AudioPostProcessor::removeRumble(steps, kRate, 80);
  EXPECT_FLOAT_EQ(steps[1], alpha * 1.0f);
  EXPECT_FLOAT_EQ(steps[2], alpha * steps[1]);
  EXPECT_FLOAT_EQ(steps[3], alpha * (steps[2] - 1.0f));

  // The first sample is kept but does not seed the recurrence: if it did, constant[1] would be
  // alpha * 0.25, about 0.245, instead of exactly 0.
  std::vector<float> constant(100, 0.25f);
  AudioPostProcessor::removeRumble(constant, kRate, 80);
  EXPECT_EQ(constant[0], 0.25f);
  for (std::size_t i = 1; i < constant.size(); ++i) EXPECT_EQ(constant[i], 0.0f);

  std::vector<float> flat(100, 0.25f);
  AudioPostProcessor::smoothHighFrequencies(flat, kRate, 10000);
  for (float v : flat) EXPECT_FLOAT_EQ(v, 0.25f);
}

TEST(AudioPostProcessorTest, FiltersShapeTheSpectrumAsNamed) {
  auto low = sine(30, 24000);
  AudioPostProcessor::removeRumble(low, kRate, 80);
  // A one-pole high-pass at 80 Hz passes about 30 / sqrt(30² + 80²) = 0.35 of a 30 Hz tone, well
  // below the 0.5 bound.
  EXPECT_LT(settledRms(low), 0.5f * settledRms(sine(30, 24000)));
  auto voice = sine(1000, 24000);
  AudioPostProcessor::removeRumble(voice, kRate, 80);
  EXPECT_NEAR(settledRms(voice), settledRms(sine(1000, 24000)), 0.01f);

  auto hiss = sine(10000, 24000);
  AudioPostProcessor::deEss(hiss, kRate, 6000, -6);
  const float cut = 20.0f * std::log10(settledRms(hiss) / settledRms(sine(10000, 24000)));
  EXPECT_NEAR(cut, -6.0f, 0.5f);
  auto speech = sine(300, 24000);
  AudioPostProcessor::deEss(speech, kRate, 6000, -6);
  EXPECT_NEAR(settledRms(speech), settledRms(sine(300, 24000)), 0.01f);

  auto identity = sine(5000, 2000);
  const auto original = identity;
  // A gain of 0 dB must give the input back; the small tolerance leaves room for rounding inside
  // the filter.
  AudioPostProcessor::deEss(identity, kRate, 6000, 0);
  for (std::size_t i = 0; i < identity.size(); ++i) EXPECT_NEAR(identity[i], original[i], 1e-5f);
}

TEST(AudioPostProcessorTest, StandardChainAppliesOnlyTheRequestedStages) {
  const auto input = sine(9000, 4800);
  auto highPassOnly = input;
  AudioPostProcessor::applyTtsPostProcessing(highPassOnly, kRate, 0, false);
  auto expected = input;
  AudioPostProcessor::removeRumble(expected, kRate, 80);
  EXPECT_EQ(highPassOnly, expected);

  auto positive = input;
  // A positive gain does not boost the band: the result equals the high-pass alone, as with gain
  // 0.
  AudioPostProcessor::applyTtsPostProcessing(positive, kRate, 6, false);
  EXPECT_EQ(positive, expected);

  auto full = input;
  AudioPostProcessor::applyTtsPostProcessing(full, kRate, -6, true);
  // Continues from the high-passed samples, so exact equality holds for the order rumble,
  // de-essing, smoothing.
  AudioPostProcessor::deEss(expected, kRate, 6000, -6);
  AudioPostProcessor::smoothHighFrequencies(expected, kRate, 10000);
  EXPECT_EQ(full, expected);
}

}  // namespace
}  // namespace vocastrand::frontend
