/*
 * Scores how well each global speaker's probabilities overlap each window speaker's, then tries
 * the speaker permutations and keeps the one with the highest total. alignment() builds the score
 * matrix, Search walks the permutations over it, and the winner is inverted for the caller.
 */
#include "speech/diarization/SortformerSpeakerStitcher.hpp"

#include <limits>
#include <numeric>
#include <utility>

namespace vocastrand::diarization::SortformerSpeakerStitcher {

namespace {

struct Search {
  const std::vector<float>& score;  // numSpeakers × numSpeakers, row = global speaker
  std::size_t n;
  std::vector<std::size_t> assignment;  // assignment[g] = window speaker of global speaker g
  float best = -std::numeric_limits<float>::max();
  std::vector<std::size_t> bestAssignment;

  // Entries before depth are fixed. Each remaining speaker is swapped into place, the rest is
  // walked, and the swap is undone so the next j starts from the same order. The cost grows
  // factorially with n.
  void walk(std::size_t depth) {
    if (depth == n) {
      float total = 0;
      for (std::size_t g = 0; g < n; ++g) total += score[g * n + assignment[g]];
      if (total > best) {
        best = total;
        bestAssignment = assignment;
      }
      return;
    }
    for (std::size_t j = depth; j < n; ++j) {
      if (j > depth) std::swap(assignment[depth], assignment[j]);
      walk(depth + 1);
      if (j > depth) std::swap(assignment[depth], assignment[j]);
    }
  }
};

}  // namespace

std::vector<std::int64_t> alignment(std::span<const float> global, std::span<const float> window, std::int64_t frames,
                                    std::int64_t numSpeakers) {
  std::vector<std::int64_t> result(static_cast<std::size_t>(std::max<std::int64_t>(numSpeakers, 0)));
  std::iota(result.begin(), result.end(), 0);
  if (frames <= 0 || numSpeakers <= 0) return result;
  const auto n = static_cast<std::size_t>(numSpeakers);
  const auto needed = static_cast<std::size_t>(frames) * n;
  if (global.size() < needed || window.size() < needed) return result;

  std::vector<float> score(n * n, 0.0F);
  for (std::size_t t = 0; t < static_cast<std::size_t>(frames); ++t) {
    for (std::size_t g = 0; g < n; ++g) {
      const float c = global[t * n + g];
      if (c == 0.0F) continue;
      for (std::size_t w = 0; w < n; ++w) score[g * n + w] += c * window[t * n + w];
    }
  }
  Search search{score, n, std::vector<std::size_t>(n), -std::numeric_limits<float>::max(), {}};
  std::iota(search.assignment.begin(), search.assignment.end(), 0);
  // Preset to the identity, so a result exists even if no total compares greater, as with NaN
  // scores.
  search.bestAssignment = search.assignment;
  search.walk(0);
  // Inverts the assignment: best {2, 0, 1} gives result {1, 2, 0}.
  for (std::size_t g = 0; g < n; ++g) result[search.bestAssignment[g]] = static_cast<std::int64_t>(g);
  return result;
}

}  // namespace vocastrand::diarization::SortformerSpeakerStitcher
