#include "speech/diarization/HungarianAssignment.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <string>

namespace vocastrand::diarization::HungarianAssignment {

std::vector<std::int64_t> solve(std::span<const std::int64_t> costSquare, std::int64_t n) {
  if (n <= 0) return {};
  const auto size = static_cast<std::size_t>(n);
  if (costSquare.size() / size != size || costSquare.size() % size != 0) {
    throw std::invalid_argument("HungarianAssignment.solve: " + std::to_string(costSquare.size()) + " costs for a " +
                                std::to_string(n) + " x " + std::to_string(n) + " matrix");
  }
  // Rows and columns count from 1 here; column 0 is the virtual column that starts each path.
  // Each row is added by one Dijkstra search over reduced costs from the row potentials u and the
  // column potentials v, both as they stood when the search began. distance[j] is the length of the
  // shortest path found so far to column j; the columns not yet reached sit in ascending order in
  // `unreached`, so one pass over them both relaxes and picks the next column, and among equal
  // distances the first (lowest) column wins. The potentials are brought up to date once, after the
  // augmentation, from the distances of the columns reached. Column choices, predecessors and the
  // potentials after each row are those of the classic form, which shifts every potential and
  // every pending distance after each step: that costs a second pass over all columns per step.
  std::vector<std::int64_t> u(size + 1, 0), v(size + 1, 0), distance(size + 1);
  std::vector<std::size_t> rowOf(size + 1, 0), way(size + 1, 0), unreached(size), reached;
  reached.reserve(size + 1);
  for (std::size_t i = 1; i <= size; ++i) {
    rowOf[0] = i;
    std::iota(unreached.begin(), unreached.end(), std::size_t{1});
    std::size_t remaining = size;
    std::fill(distance.begin(), distance.end(), infinity);
    distance[0] = 0;
    reached.clear();
    std::size_t j0 = 0;
    while (true) {
      reached.push_back(j0);
      const std::size_t i0 = rowOf[j0];
      const std::int64_t* costRow = costSquare.data() + (i0 - 1) * size - 1;
      const std::int64_t base = distance[j0] - u[i0];
      std::int64_t nearest = infinity;
      std::size_t nearestColumn = 0;
      std::size_t nearestSlot = 0;
      for (std::size_t slot = 0; slot < remaining; ++slot) {
        const std::size_t j = unreached[slot];
        const std::int64_t candidate = base + costRow[j] - v[j];
        if (candidate < distance[j]) {
          distance[j] = candidate;
          way[j] = j0;
        }
        if (distance[j] < nearest) {
          nearest = distance[j];
          nearestColumn = j;
          nearestSlot = slot;
        }
      }
      std::copy(unreached.begin() + static_cast<std::ptrdiff_t>(nearestSlot) + 1,
                unreached.begin() + static_cast<std::ptrdiff_t>(remaining), unreached.begin() + static_cast<std::ptrdiff_t>(nearestSlot));
      --remaining;
      j0 = nearestColumn;
      if (rowOf[j0] == 0) break;
    }
    // j0 is the free column the path ends at; its distance is the path's length.
    const std::int64_t length = distance[j0];
    for (const std::size_t j : reached) {
      const std::int64_t shift = length - distance[j];
      u[rowOf[j]] += shift;
      v[j] -= shift;
    }
    do {
      const std::size_t j1 = way[j0];
      rowOf[j0] = rowOf[j1];
      j0 = j1;
    } while (j0 != 0);
  }
  std::vector<std::int64_t> assignment(size, -1);
  for (std::size_t j = 1; j <= size; ++j) {
    if (rowOf[j] != 0) assignment[rowOf[j] - 1] = static_cast<std::int64_t>(j - 1);
  }
  return assignment;
}

std::vector<std::int64_t> maxScoreAssignment(const std::vector<std::vector<double>>& scores) {
  const std::size_t rows = scores.size();
  if (rows == 0) return {};
  const std::size_t columns = scores[0].size();
  for (const auto& row : scores) {
    if (row.size() != columns) {
      throw std::invalid_argument("HungarianAssignment.maxScoreAssignment: a row of " + std::to_string(row.size()) +
                                  " scores among rows of " + std::to_string(columns));
    }
  }
  if (columns == 0) return std::vector<std::int64_t>(rows, -1);

  bool anyFinite = false;
  double largest = -std::numeric_limits<double>::infinity();
  double smallest = std::numeric_limits<double>::infinity();
  for (const auto& row : scores) {
    for (double score : row) {
      if (!std::isfinite(score)) continue;
      anyFinite = true;
      largest = std::max(largest, score);
      smallest = std::min(smallest, score);
    }
  }
  const double M = anyFinite ? largest : 0.0;
  const double F = anyFinite ? smallest - 1.0 : -1.0;

  const std::size_t n = std::max(rows, columns);
  std::vector<std::int64_t> cost(n * n, 0);
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t c = 0; c < columns; ++c) {
      const double score = std::isfinite(scores[r][c]) ? scores[r][c] : F;
      cost[r * n + c] = static_cast<std::int64_t>(std::round((M - score) * 1'000'000.0));
    }
  }
  const auto solved = solve(cost, static_cast<std::int64_t>(n));
  std::vector<std::int64_t> assignment(rows, -1);
  for (std::size_t r = 0; r < rows; ++r) {
    if (solved[r] >= 0 && static_cast<std::size_t>(solved[r]) < columns) assignment[r] = solved[r];
  }
  return assignment;
}

}  // namespace vocastrand::diarization::HungarianAssignment
