#include "speech/diarization/HungarianAssignment.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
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
  std::vector<std::int64_t> u(size + 1, 0), v(size + 1, 0);
  std::vector<std::size_t> p(size + 1, 0), way(size + 1, 0);
  std::vector<std::int64_t> minv(size + 1);
  std::vector<char> used(size + 1);
  for (std::size_t i = 1; i <= size; ++i) {
    p[0] = i;
    std::size_t j0 = 0;
    std::fill(minv.begin(), minv.end(), infinity);
    std::fill(used.begin(), used.end(), 0);
    do {
      used[j0] = 1;
      const std::size_t i0 = p[j0];
      const std::int64_t* costRow = costSquare.data() + (i0 - 1) * size;
      const std::int64_t ui0 = u[i0];
      std::int64_t delta = infinity;
      std::size_t j1 = 0;
      for (std::size_t j = 1; j <= size; ++j) {
        if (used[j]) continue;
        const std::int64_t cur = costRow[j - 1] - ui0 - v[j];
        if (cur < minv[j]) {
          minv[j] = cur;
          way[j] = j0;
        }
        if (minv[j] < delta) {
          delta = minv[j];
          j1 = j;
        }
      }
      for (std::size_t j = 0; j <= size; ++j) {
        if (used[j]) {
          u[p[j]] += delta;
          v[j] -= delta;
        } else {
          minv[j] -= delta;
        }
      }
      j0 = j1;
    } while (p[j0] != 0);
    do {
      const std::size_t j1 = way[j0];
      p[j0] = p[j1];
      j0 = j1;
    } while (j0 != 0);
  }
  std::vector<std::int64_t> assignment(size, -1);
  for (std::size_t j = 1; j <= size; ++j) {
    if (p[j] != 0) assignment[p[j] - 1] = static_cast<std::int64_t>(j - 1);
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
