#pragma once
// Audio samples to per-frame CTC log-probabilities with a CtcModels set: the mel model runs on a
// window of 240000 samples (15 s at 16 kHz, zero-padded), the encoder with its CTC head on the mel
// features, and each head row becomes a log-softmax row. Longer audio is cut into windows of
// 240000 samples overlapping by 32000; where windows overlap their rows are blended as the log of
// the mean of the two probabilities. Windows run one after another; the models are used
// read-only, so one inference object may serve several callers at once.
#include <cstdint>
#include <stop_token>
#include <utility>
#include <vector>

#include "platform/ml/MLMultiArray.hpp"
#include "speech/asr/ctc/CtcModels.hpp"
#include "speech/asr/ctc/CtcTypes.hpp"

namespace vocastrand::asr::ctc {

struct CtcLogProbResult {
  LogProbRows logProbs;
  double frameDuration = 0;        // seconds per row
  std::int64_t totalFrames = 0;    // rows
  std::int64_t audioSamplesUsed = 0;
};

class CtcLogProbInference {
 public:
  static constexpr std::int64_t sampleRate = 16000;
  static constexpr std::int64_t maxModelSamples = 240000;
  static constexpr std::int64_t chunkOverlapSamples = 32000;

  CtcLogProbInference(CtcModels models, std::int64_t blankId, float temperature, float blankBias);

  // At most one window (samples beyond 240000 are ignored); rows beyond the real audio trimmed.
  // Throws ASRError::processingFailed for a missing or malformed model output, and the model
  // runtime's errors.
  CtcLogProbResult computeWithStagedModels(const std::vector<float>& audioSamples) const;
  // Any length, in overlapping windows; checks `stop` before each window (CancellationError).
  CtcLogProbResult computeLogProbsChunked(const std::vector<float>& audioSamples, std::stop_token stop = {}) const;

  const CtcModels& models() const noexcept { return models_; }

 private:
  CtcModels models_;
  std::int64_t blankId_;
  float temperature_;
  float blankBias_;
};

// The pieces of the inference, exposed for the spotter and for tests.
namespace CtcLogProbs {

// Per row: scores divided by the temperature (unless exactly 1), then score − max − ln Σ e^(score −
// max) in 32-bit floats; an empty row stays empty.
std::vector<float> logSoftmax(const std::vector<float>& row, float temperature);
// logSoftmax of every row, then `blankBias` subtracted from the blank entry when the bias is not 0
// and the blank lies inside the row.
LogProbRows applyLogSoftmax(const LogProbRows& rawLogits, std::int64_t blankId, float temperature, float blankBias);
// The rows of an encoder head output, [1, T, V] or [1, V, 1, T], through applyLogSoftmax. Throws
// ASRError::processingFailed "Unexpected CTC output rank: [..]" for any other rank.
LogProbRows makeLogProbs(const platform::ml::MLMultiArray& output, std::int64_t blankId, float temperature,
                         float blankBias);
// The first ⌈n ÷ (240000 ÷ rows)⌉ rows, at least one, when the window held n < 240000 real samples.
LogProbRows trimLogProbs(LogProbRows rows, std::int64_t audioSampleCount);
// The windows [start, end) that cover `sampleCount` samples.
std::vector<std::pair<std::int64_t, std::int64_t>> planWindows(std::int64_t sampleCount);
// ln((e^a + e^b) / 2) entry by entry, as long as the shorter row; -inf where both are -inf.
std::vector<float> blendRows(const std::vector<float>& a, const std::vector<float>& b);
// Window results merged in order: the first window's rows, then each later window blended over its
// first min(merged, overlapFrames, its rows) rows with the merged tail, and its remaining rows.
LogProbRows mergeWindows(const std::vector<LogProbRows>& windows, std::int64_t overlapFrames);

}  // namespace CtcLogProbs

}  // namespace vocastrand::asr::ctc
