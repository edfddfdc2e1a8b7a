#pragma once
// The chunked diarizer's input checks: whether audio (mono, taken as 16 kHz) is fit for
// diarization and why not, and whether a speaker embedding is usable. Pure functions.
#include <span>
#include <string>
#include <vector>

namespace vocastrand::diarization {

struct AudioValidationResult {
  bool isValid = false;
  float durationSeconds = 0;        // samples ÷ 16,000
  std::vector<std::string> issues;  // in check order
};

struct AudioValidation {
  // Issues, in order: "Audio too short (minimum 1 second)" (under 1 s), "No audio data" (no
  // samples), "Audio too quiet or silent" (RMS below 0.01, 0 for no samples).
  static AudioValidationResult validateAudio(std::span<const float> samples);
  // Usable: not empty, every value finite, Euclidean norm above 0.1.
  static bool validateEmbedding(std::span<const float> embedding);
};

}  // namespace vocastrand::diarization
