/*
 * Audio checks accumulate, so an empty span reports all three issues, while the embedding check
 * stops at the first bad value.
 */
#include "speech/diarization/AudioValidation.hpp"

#include <cmath>

namespace vocastrand::diarization {

AudioValidationResult AudioValidation::validateAudio(std::span<const float> samples) {
  AudioValidationResult result;
  result.durationSeconds = static_cast<float>(samples.size()) / 16000.0F;
  if (result.durationSeconds < 1.0F) result.issues.emplace_back("Audio too short (minimum 1 second)");
  if (samples.empty()) result.issues.emplace_back("No audio data");
  float rms = 0;
  // An empty span keeps rms at 0 and so counts as silent; 0/0 would give NaN, which the comparison
  // below would let through.
  if (!samples.empty()) {
    float sum = 0;
    for (float sample : samples) sum += sample * sample;
    rms = std::sqrt(sum / static_cast<float>(samples.size()));
  }
  if (rms < 0.01F) result.issues.emplace_back("Audio too quiet or silent");
  result.isValid = result.issues.empty();
  return result;
}

bool AudioValidation::validateEmbedding(std::span<const float> embedding) {
  if (embedding.empty()) return false;
  float sum = 0;
  for (float value : embedding) {
    // An infinite value would otherwise pass the norm test.
    if (!std::isfinite(value)) return false;
    sum += value * value;
  }
  return std::sqrt(sum) > 0.1F;
}

}  // namespace vocastrand::diarization
