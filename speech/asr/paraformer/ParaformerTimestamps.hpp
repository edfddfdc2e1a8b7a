#pragma once
// Token timestamps of the Paraformer recognizer: each decoded piece is placed in time from a second
// integrate-and-fire pass over the CIF alphas (upsampled to 20 ms steps) and from the energy of the
// audio (10 ms RMS frames, lightly smoothed): a token takes the stretch of speech nearest its fire
// time, or follows the token before it when no stretch is found. Pieces ending in the continuation
// mark "@@" are then merged with the piece after them into one segment. Times are seconds (double);
// weights, energies and thresholds are 32-bit floats. Pure functions, safe from any thread.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vocastrand::asr::paraformer {

struct TimestampedSegment {
  double startTime = 0;  // seconds from the start of the audio
  double endTime = 0;    // seconds
  std::string text;

  bool operator==(const TimestampedSegment&) const = default;
};

// One piece placed in time, before the merge.
struct PlacedToken {
  std::string piece;
  double startTime = 0;
  double endTime = 0;

  bool operator==(const PlacedToken&) const = default;
};

namespace ParaformerTimestamps {

inline constexpr double fireStepSeconds = 0.02;    // one upsampled alpha
inline constexpr double energyHopSeconds = 0.01;   // one energy frame
inline constexpr float fireThreshold = 0.9999F;

// Sums the values; at each index where the sum reaches `threshold` records the index and takes 1.0
// (not the threshold) off the sum. At most one index per value.
std::vector<std::int64_t> cifWoHiddenFireIndices(std::span<const float> alphas, float threshold);

// RMS of consecutive frames of hop = ⌊sampleRate × hopSeconds⌋ (at least 1) samples; a last partial
// frame is dropped, and audio no longer than one hop has no envelope.
std::vector<float> energyEnvelope(std::span<const float> audio, std::int64_t sampleRate, double hopSeconds);

// Each value replaced by the mean of the values within window / 2 of it (fewer at the ends);
// unchanged when the window is below 2 or not below the number of values.
std::vector<float> smooth(std::span<const float> values, std::int64_t window);

// The value at index ⌊q × (count − 1)⌋ (clamped) of the sorted values; 0 for none.
float percentile(std::vector<float> values, double q);
double percentile(std::vector<double> values, double q);

// Places the pieces (in order) from the T alphas and the whole 16 kHz audio. Only the first
// min(fires − 1, pieces) pieces get a place; nothing when there are no pieces or fewer than two
// fires.
std::vector<PlacedToken> placeTokens(const std::vector<std::string>& pieces, std::span<const float> alphas,
                                     std::span<const float> audio);

// Walks the placed tokens in order: a text ending in "@@" loses the mark and takes in the next
// token (without one leading "▁"), extending the end time; one leading "▁" is then removed, and a
// non-empty text becomes a segment from max(start, 0) to the end.
std::vector<TimestampedSegment> mergeSegments(const std::vector<PlacedToken>& tokens);

}  // namespace ParaformerTimestamps

}  // namespace vocastrand::asr::paraformer
