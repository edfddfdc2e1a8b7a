#pragma once
// Finds the stretches of a recording where one speaker talks but no speaker cluster received a vote
// (zero-vote runs), and picks the speaker centroid closest in cosine to an embedding of such a
// stretch.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vocastrand::diarization::ZeroVoteReembedder {

// Frames [start, end) of the global grid.
struct FrameRange {
  std::int64_t start = 0;
  std::int64_t end = 0;
  bool operator==(const FrameRange&) const = default;
};

struct Assignment {
  std::int64_t index = 0;            // the chosen centroid
  std::vector<double> similarities;  // cosine to every centroid, in centroid order
};

// Over the frames present in both inputs (activationSums holds clusterCount values per frame,
// row-major), a zero-vote frame has a speaker count of exactly 1 and activation sums all exactly 0.
// Returns the maximal runs of such frames that last at least minDurationSeconds
// (frameDuration * length); nothing when frameDuration is not above 0.
std::vector<FrameRange> detectRuns(std::span<const std::int64_t> speakerCountPerFrame,
                                   std::span<const double> activationSums, std::size_t clusterCount,
                                   double frameDuration, double minDurationSeconds);

// The first centroid of strictly largest cosine similarity to `embedding`; nothing when either is
// empty, the embedding holds a value that is not finite, a centroid's length differs, or a
// similarity comes out not finite (a zero vector).
std::optional<Assignment> assignment(std::span<const double> embedding,
                                     const std::vector<std::vector<double>>& centroids);

}  // namespace vocastrand::diarization::ZeroVoteReembedder
