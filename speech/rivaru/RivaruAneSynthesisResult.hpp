#pragma once
// The outcome of one Rivaru synthesis: audio and the data that produced it. One result is made per
// phoneme chunk; the manager joins a request's chunk results with `concatenating` and then sets the
// normalised text and the phoneme string.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "speech/rivaru/RivaruAneStageTimings.hpp"

namespace vocastrand::rivaru {

struct RivaruAneSynthesisResult {
  std::vector<float> samples;                  // mono
  std::int64_t sampleRate = 24000;
  long encoderTokens = 0;                      // token ids fed to the model, boundary tokens included
  long acousticFrames = 0;
  std::vector<std::int32_t> inputIds;
  std::vector<std::int32_t> predictedDurations;  // frames per token after rounding
  std::optional<std::string> normalizedText;   // absent in per-chunk results
  std::string phonemes;                        // empty in per-chunk results
  RivaruAneStageTimings timings;
  bool usedFastVocoder = false;                // the v3 chain's bucketed decoder route ran

  // Arguments in the documented order (timings fifth).
  static RivaruAneSynthesisResult make(std::vector<float> samples, std::int64_t sampleRate, long encoderTokens,
                                       long acousticFrames, RivaruAneStageTimings timings,
                                       std::vector<std::int32_t> inputIds, std::vector<std::int32_t> predictedDurations,
                                       std::optional<std::string> normalizedText, std::string phonemes,
                                       bool usedFastVocoder);

  // Samples divided by the rate.
  double durationSeconds() const noexcept {
    return static_cast<double>(samples.size()) / static_cast<double>(sampleRate);
  }

  // Joins results in playback order: samples, ids and durations appended; the first part's rate
  // (24000 when empty); token and frame counts and timings summed; no normalised text, empty
  // phonemes; usedFastVocoder only when every part (at least one) used it.
  static RivaruAneSynthesisResult concatenating(const std::vector<RivaruAneSynthesisResult>& parts);
};

}  // namespace vocastrand::rivaru
