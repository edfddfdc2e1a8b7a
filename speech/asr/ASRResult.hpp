// The recognition result shared by every recognition family: the transcript with its
// confidence, timing figures, optional token timings, optional performance metrics and the
// custom-vocabulary terms that were detected and applied; the timing of one token and of one word,
// and the grouping of token timings into words. Plain values; copying a result copies every field.
//
// Coded form: a JSON object keyed by the field names. Optional fields are written only when
// present (never as null); a missing optional key decodes as absent, a missing required key or a
// value of the wrong type fails with nlohmann::json's own error. 32-bit floats are written as the
// decimal their shortest text names (0.9F is written 0.9). `rtfx` is derived and never coded.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "speech/foundation/ASRPerformanceMetrics.hpp"

namespace vocastrand::asr {

// One recognised token and where it lies in the audio. A piece that starts a word begins with
// the word-boundary marker U+2581 or a space.
struct TokenTiming {
  std::string token;
  std::int64_t tokenId = 0;
  double startTime = 0;  // seconds
  double endTime = 0;    // seconds
  float confidence = 0;

  bool operator==(const TokenTiming&) const = default;
};

// One word and where it lies in the audio.
struct WordTiming {
  std::string word;
  double startTime = 0;  // seconds
  double endTime = 0;    // seconds

  bool operator==(const WordTiming&) const = default;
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

  // Speed relative to real time: duration / processingTime in single precision, unguarded (a zero
  // processing time gives infinity, or NaN when the duration is zero too).
  float rtfx() const noexcept { return static_cast<float>(duration) / static_cast<float>(processingTime); }

  // A copy with the text and the two term lists replaced; everything else (the token timings
  // included) carried over unchanged.
  ASRResult withRescoring(std::string newText, std::optional<std::vector<std::string>> detected,
                          std::optional<std::vector<std::string>> applied) const;

  std::string encode() const;
  // Throws nlohmann::json::exception for malformed text, a missing required key or a wrong type.
  static ASRResult decode(std::string_view json);

  bool operator==(const ASRResult&) const = default;
};

// Groups token timings into words, in order: a token that begins with U+2581 or a space (or any
// token when no word is open) starts a new word without that one marker; any other token is glued
// to the open word and extends its end time. Empty, "<blank>" and "<pad>" tokens are skipped;
// words are trimmed of spaces and tabs (not line breaks) and dropped when nothing is left.
std::vector<WordTiming> buildWordTimings(const std::vector<TokenTiming>& tokenTimings);

void to_json(nlohmann::json& json, const TokenTiming& timing);
void from_json(const nlohmann::json& json, TokenTiming& timing);
void to_json(nlohmann::json& json, const WordTiming& timing);
void from_json(const nlohmann::json& json, WordTiming& timing);
void to_json(nlohmann::json& json, const ASRResult& result);
void from_json(const nlohmann::json& json, ASRResult& result);

}  // namespace vocastrand::asr
