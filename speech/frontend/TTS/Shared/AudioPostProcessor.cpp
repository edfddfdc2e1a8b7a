/*
 * Runs up to three recursive filters over one buffer, each overwriting the samples with its
 * output, so the next works on what the last one left. Filter state lives in local variables of
 * each call. Buffers too short for a filter are left untouched, which also covers the empty one.
 */
#include "speech/frontend/TTS/Shared/AudioPostProcessor.hpp"

#include <cmath>

namespace vocastrand::frontend {
namespace {
constexpr float kTwoPi = 6.2831855f;
}

void AudioPostProcessor::applyTtsPostProcessing(std::vector<float>& samples, float sampleRate, float deEssAmount,
                                                bool smoothing) {
  removeRumble(samples, sampleRate, 80.0f);
  if (deEssAmount < 0.0f) deEss(samples, sampleRate, 6000.0f, deEssAmount);
  if (smoothing) smoothHighFrequencies(samples, sampleRate, 10000.0f);
}

// At -6 dB, a is about 0.708; the shelf's top settles at its square, about half the amplitude,
// while the lowest frequencies keep their level.
void AudioPostProcessor::deEss(std::vector<float>& samples, float sampleRate, float cutoffHz, float reductionDb) {
  if (samples.size() < 3) return;
  // High shelf of the Audio EQ Cookbook with alpha = sin(w0) / 1.414.
  const float a = std::pow(10.0f, reductionDb / 40.0f);
  // cutoffHz must stay below half of sampleRate: beyond it sin(w0), and with it alpha, turns
  // negative.
  const float w0 = kTwoPi * cutoffHz / sampleRate;
  const float c = std::cos(w0);
  const float alpha = std::sin(w0) / 1.414f;
  const float k = 2.0f * std::sqrt(a) * alpha;
  const float a0 = (a + 1) - (a - 1) * c + k;
  const float b0 = a * ((a + 1) + (a - 1) * c + k) / a0;
  const float b1 = -2.0f * a * ((a - 1) + (a + 1) * c) / a0;
  const float b2 = a * ((a + 1) + (a - 1) * c - k) / a0;
  const float a1 = 2.0f * ((a - 1) - (a + 1) * c) / a0;
  const float a2 = ((a + 1) - (a - 1) * c - k) / a0;
  float s1 = 0.0f;
  float s2 = 0.0f;
  for (float& x : samples) {
    const float y = b0 * x + s1;
    s1 = b1 * x - a1 * y + s2;
    s2 = b2 * x - a2 * y;
    x = y;
  }
}

void AudioPostProcessor::removeRumble(std::vector<float>& samples, float sampleRate, float cutoffHz) {
  if (samples.size() < 2) return;
  const float rc = 1.0f / (kTwoPi * cutoffHz);
  const float dt = 1.0f / sampleRate;
  const float alpha = rc / (rc + dt);
  // Starting from the first input instead of 0 keeps a constant offset from entering as a jump:
  // with equal samples every y is 0.
  float previousInput = samples[0];
  float previousOutput = 0.0f;
  for (std::size_t i = 1; i < samples.size(); ++i) {
    const float x = samples[i];
    const float y = alpha * (previousOutput + x - previousInput);
    previousInput = x;
    previousOutput = y;
    samples[i] = y;
  }
}

void AudioPostProcessor::smoothHighFrequencies(std::vector<float>& samples, float sampleRate, float cutoffHz) {
  if (samples.size() < 2) return;
  const float rc = 1.0f / (kTwoPi * cutoffHz);
  const float dt = 1.0f / sampleRate;
  // At 24000 Hz with a 10000 Hz cutoff alpha is about 0.72; a lower cutoff shrinks it and smooths
  // more.
  const float alpha = dt / (rc + dt);
  float output = samples[0];
  for (std::size_t i = 1; i < samples.size(); ++i) {
    output = (1.0f - alpha) * output + alpha * samples[i];
    samples[i] = output;
  }
}

}  // namespace vocastrand::frontend
