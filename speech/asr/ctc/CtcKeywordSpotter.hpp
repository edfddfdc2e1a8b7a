#pragma once
// Finds the terms of a custom vocabulary in audio: per-frame CTC log-probabilities from the small
// CTC model set (CtcLogProbInference), then for every term the keyword dynamic programme over them
// with the term's CTC token ids, each hit a timed detection. The same spotting runs over rows the
// caller already has, and a constrained search scores one token sequence inside a frame window.
// Immutable; any number of calls may run at once from any thread.
#include <cstdint>
#include <optional>
#include <stop_token>
#include <vector>

#include "speech/asr/ctc/CtcLogProbInference.hpp"
#include "speech/asr/ctc/CtcModels.hpp"
#include "speech/asr/ctc/CustomVocabulary.hpp"
#include "speech/foundation/AppLogger.hpp"

namespace vocastrand::asr::ctc {

class CtcKeywordSpotter {
 public:
  struct KeywordDetection {
    CustomVocabularyTerm term;
    float score = 0;  // best alignment log-probability per non-wildcard token
    std::int64_t totalFrames = 0;
    std::int64_t startFrame = 0;
    std::int64_t endFrame = 0;  // one past the last frame spent in a term token
    double startTime = 0;       // seconds from the start of the audio
    double endTime = 0;
  };

  struct SpotKeywordsResult {
    std::vector<KeywordDetection> detections;  // grouped by term in vocabulary order
    LogProbRows logProbs;                       // index = token id, blank at blankId()
    double frameDuration = 0;
    std::int64_t totalFrames = 0;
  };

  struct ConstrainedResult {
    float score = 0;
    std::int64_t startFrame = 0;
    std::int64_t endFrame = 0;
  };

  static constexpr std::int64_t sampleRate = CtcLogProbInference::sampleRate;
  static constexpr std::int64_t maxModelSamples = CtcLogProbInference::maxModelSamples;
  static constexpr std::int64_t chunkOverlapSamples = CtcLogProbInference::chunkOverlapSamples;

  // `blankId` must be the blank index of the models' output rows.
  CtcKeywordSpotter(CtcModels models, std::int64_t blankId);

  std::int64_t blankId() const noexcept { return blankId_; }
  const CtcModels& models() const noexcept { return inference_.models(); }
  float temperature() const noexcept { return temperature_; }
  float blankBias() const noexcept { return blankBias_; }

  // Runs the models over 16 kHz mono samples (one window up to 240000 samples, overlapping windows
  // beyond) and spots every term. Without `minScore` the threshold is −15; with one it is minScore
  // lowered by 1 for every token beyond 3. Throws the inference's errors and CancellationError.
  SpotKeywordsResult spotKeywordsWithLogProbs(const std::vector<float>& audioSamples,
                                              const CustomVocabularyContext& vocabulary,
                                              std::optional<float> minScore = std::nullopt,
                                              std::stop_token stop = {}) const;
  // The same spotting over rows the caller has. The rows come back in the result: a caller that
  // moves them in gets them back without a copy.
  SpotKeywordsResult spotKeywordsFromLogProbs(LogProbRows logProbs, double frameDuration,
                                              const CustomVocabularyContext& vocabulary,
                                              std::optional<float> minScore = std::nullopt) const;
  // Only the detections of that spotting.
  std::vector<KeywordDetection> spotTerms(const LogProbRows& logProbs, double frameDuration,
                                          const CustomVocabularyContext& vocabulary,
                                          std::optional<float> minScore = std::nullopt) const;
  // The best alignment of the tokens inside rows [max(0, start), min(end, T)), ending after at
  // least as many frames as there are tokens; its score per non-wildcard token and its frames in
  // the whole matrix. −inf (and both frames at the window start) when nothing fits.
  ConstrainedResult ctcWordSpotConstrained(const LogProbRows& logProbs, const TokenIds& keywordTokens,
                                           std::int64_t searchStartFrame, std::int64_t searchEndFrame) const;

  static LogProbRows applyLogSoftmax(const LogProbRows& rawLogits, std::int64_t blankId, float temperature,
                                     float blankBias) {
    return CtcLogProbs::applyLogSoftmax(rawLogits, blankId, temperature, blankBias);
  }

 private:
  AppLogger logger_;
  std::int64_t blankId_;
  float temperature_;
  float blankBias_;
  CtcLogProbInference inference_;
};

}  // namespace vocastrand::asr::ctc
