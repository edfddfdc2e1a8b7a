// The recognition result shared by every recognition family: the transcript with its
// confidence, timing figures, optional token timings, optional performance metrics and the
// custom-vocabulary terms that were detected and applied. Plain values; copying a result copies
// every field.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "speech/foundation/ASRPerformanceMetrics.hpp"

namespace vocastrand::asr {

// One recognised token and where it lies in the audio.
struct TokenTiming {
  std::string token;
  std::int64_t tokenId = 0;
  double startTime = 0;  // seconds
  double endTime = 0;    // seconds
  float confidence = 0;

  bool operator==(const TokenTiming&) const = default;
};

struct ASRResult {
  std::string text;
  float confidence = 0;
  double duration = 0;        // seconds of audio
  double processingTime = 0;  // seconds
  std::optional<std::vector<TokenTiming>> tokenTimings;
  std::optional<ASRPerformanceMetrics> performanceMetrics;
  std::optional<std::vector<std::string>> ctcDetectedTerms;
  std::optional<std::vector<std::string>> ctcAppliedTerms;

  ASRResult() = default;
  ASRResult(std::string text, float confidence, double duration, double processingTime,
            std::optional<std::vector<TokenTiming>> tokenTimings = std::nullopt,
            std::optional<ASRPerformanceMetrics> performanceMetrics = std::nullopt,
            std::optional<std::vector<std::string>> ctcDetectedTerms = std::nullopt,
            std::optional<std::vector<std::string>> ctcAppliedTerms = std::nullopt)
      : text(std::move(text)),
        confidence(confidence),
        duration(duration),
        processingTime(processingTime),
        tokenTimings(std::move(tokenTimings)),
        performanceMetrics(std::move(performanceMetrics)),
        ctcDetectedTerms(std::move(ctcDetectedTerms)),
        ctcAppliedTerms(std::move(ctcAppliedTerms)) {}

  bool operator==(const ASRResult&) const = default;
};

}  // namespace vocastrand::asr
