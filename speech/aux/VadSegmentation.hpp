#pragma once
// Turns per-chunk speech probabilities of the voice-activity detector into speech spans, and
// advances a voice-activity stream by one chunk. Pure functions of their arguments: the detector
// (VadManager) runs the model and hands the probabilities here.
//
// Probability i describes samples [4096·i, 4096·i + 4096) of 16 kHz audio. Segmentation is a
// hysteresis detector: a chunk with p >= T enters speech, one with p < N (the silence threshold,
// normally below T) starts or extends a pause; a pause lasting at least the minimum silence closes
// the span; spans shorter than the minimum speech are dropped; a span longer than the maximum is
// split at the best pause seen so far; padding widens each span into the neighbouring silence. A
// probability that is not a number is neither speech nor silence.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "speech/aux/VadTypes.hpp"

namespace vocastrand::aux {

inline constexpr std::int64_t vadChunkSize = 4096;
inline constexpr std::int64_t vadSampleRate = 16000;

// A span of sample positions, end exclusive.
struct SampleRange {
  std::int64_t start = 0;
  std::int64_t end = 0;
  bool operator==(const SampleRange&) const = default;
};

// A pause inside the current span that may serve as a split point.
struct CandidateSilence {
  std::int64_t start = 0;     // where the pause began
  std::int64_t duration = 0;  // samples until speech resumed
  float minProbability = 1;   // lowest probability seen during the pause
};

// The speech ranges of `probabilities` in audio of `audioLengthSamples` samples, with speech
// threshold `threshold` and the silence threshold config.effectiveNegativeThreshold(threshold).
// Sorted, non-overlapping, padded and clamped to [0, audioLengthSamples]. The durations of
// `config` must be finite (maxSpeechDuration may be infinite).
std::vector<SampleRange> detectSpeechSampleRanges(std::span<const float> probabilities,
                                                  std::int64_t audioLengthSamples, float threshold,
                                                  const VadSegmentationConfig& config);

// The segments (seconds) of per-chunk probabilities in audio of `totalSamples` samples. The speech
// threshold is `detectorThreshold` without a negative threshold in `config`, else
// negativeThreshold + negativeThresholdOffset (at most 1). Empty probabilities or totalSamples <= 0
// give no segments.
std::vector<VadSegment> segmentsFromProbabilities(std::span<const float> probabilities, std::int64_t totalSamples,
                                                  float detectorThreshold, const VadSegmentationConfig& config);

// One stream step after the model produced `probability` and `modelState` for a chunk of
// `chunkLength` samples: at most one event (speech start or end), positions in samples from the
// start of the stream, with a time in seconds rounded to `timeResolution` decimals when
// `returnSeconds`. Uses speechPadding, minSilenceDuration and the thresholds of `config` only.
VadStreamResult advanceVadStream(const VadStreamState& state, float probability, VadState modelState,
                                 std::int64_t chunkLength, float detectorThreshold,
                                 const VadSegmentationConfig& config, bool returnSeconds, std::int64_t timeResolution);

}  // namespace vocastrand::aux
