/*
 * Two stateless functions that share only the types of the header. One walks the frame grid once,
 * left to right, and collects disjoint half-open ranges in ascending order; the other scores a
 * single embedding against the centroids and returns nothing at all rather than a partial ranking.
 */
#include "speech/diarization/ZeroVoteReembedder.hpp"

#include <algorithm>
#include <cmath>

namespace vocastrand::diarization::ZeroVoteReembedder {

std::vector<FrameRange> detectRuns(std::span<const std::int64_t> speakerCountPerFrame,
                                   std::span<const double> activationSums, std::size_t clusterCount,
                                   double frameDuration, double minDurationSeconds) {
  std::vector<FrameRange> runs;
  if (!(frameDuration > 0.0)) return runs;
  // With no clusters there are no sums to divide by, so the count track alone sets the length;
  // each row is then empty, all_of holds, and a count of 1 is enough for a zero vote. Otherwise an
  // incomplete last row is dropped: 10 sums over 4 clusters make 2 rows.
  const std::size_t rows = clusterCount == 0 ? speakerCountPerFrame.size() : activationSums.size() / clusterCount;
  const std::size_t frames = std::min(speakerCountPerFrame.size(), rows);
  const auto zeroVote = [&](std::size_t g) {
    if (speakerCountPerFrame[g] != 1) return false;
    const auto row = activationSums.subspan(g * clusterCount, clusterCount);
    return std::all_of(row.begin(), row.end(), [](double value) { return value == 0.0; });
  };
  const auto keep = [&](std::size_t start, std::size_t end) {
    // A run of exactly the minimum length is kept: 4 frames of 0.25 s satisfy a minimum of 1.0 s.
    if (minDurationSeconds <= frameDuration * static_cast<double>(end - start)) {
      runs.push_back({static_cast<std::int64_t>(start), static_cast<std::int64_t>(end)});
    }
  };
  std::size_t g = 0;
  while (g < frames) {
    if (!zeroVote(g)) {
      ++g;
      continue;
    }
    const std::size_t start = g;
    while (g < frames && zeroVote(g)) ++g;
    keep(start, g);
  }
  return runs;
}

std::optional<Assignment> assignment(std::span<const double> embedding,
                                     const std::vector<std::vector<double>>& centroids) {
  if (embedding.empty() || centroids.empty()) return std::nullopt;
  if (!std::all_of(embedding.begin(), embedding.end(), [](double value) { return std::isfinite(value); })) {
    return std::nullopt;
  }
  double embeddingSquares = 0.0;
  for (double value : embedding) embeddingSquares += value * value;
  const double embeddingNorm = std::sqrt(embeddingSquares);
  Assignment chosen;
  double best = -INFINITY;
  for (std::size_t c = 0; c < centroids.size(); ++c) {
    const auto& centroid = centroids[c];
    if (centroid.size() != embedding.size()) return std::nullopt;
    double dot = 0.0, squares = 0.0;
    for (std::size_t d = 0; d < centroid.size(); ++d) {
      dot += embedding[d] * centroid[d];
      squares += centroid[d] * centroid[d];
    }
    const double similarity = dot / (embeddingNorm * std::sqrt(squares));
    if (!std::isfinite(similarity)) return std::nullopt;
    chosen.similarities.push_back(similarity);
    // Similarities are finite here and best starts at minus infinity, so the first centroid is
    // taken at once and a later tie does not displace it.
    if (similarity > best) {
      best = similarity;
      chosen.index = static_cast<std::int64_t>(c);
    }
  }
  return chosen;
}

}  // namespace vocastrand::diarization::ZeroVoteReembedder
