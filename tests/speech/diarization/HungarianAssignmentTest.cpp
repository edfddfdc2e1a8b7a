// The Hungarian method: the documented small cases, brute force over every permutation for sizes up
// to 7, scores that are NaN or infinite, and totals against scipy's linear_sum_assignment.
#include "speech/diarization/HungarianAssignment.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <stdexcept>

#include "tests/speech/diarization/OfflineTestSupport.hpp"

namespace {

using namespace vocastrand::diarization;
using Matrix = std::vector<std::vector<double>>;
using Assignment = std::vector<std::int64_t>;

// Both stand in for unusable scores in the maxScoreAssignment cases; negative Inf is also the
// starting maximum of bruteForceMaximum.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

TEST(HungarianAssignmentTest, SolveSmallCases) {
  struct Case {
    std::vector<std::int64_t> costs;
    std::int64_t n;
    Assignment expected;
  };
  // In the third case row 0 takes column 1 and row 1 column 0, for 1 + 2 = 3 against 4 + 3 = 7 on
  // the diagonal. In the last one the antidiagonal costs 3 + 4 + 3 = 10 and the diagonal 1 + 4 + 9
  // = 14.
  const std::vector<Case> cases = {
      {{}, 0, {}},
      {{42}, 1, {0}},
      {{4, 1, 2, 3}, 2, {1, 0}},
      {std::vector<std::int64_t>(16, 7), 4, {0, 1, 2, 3}},  // all equal: row i gets column i
      {{1, 2, 3, 2, 4, 6, 3, 6, 9}, 3, {2, 1, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(HungarianAssignment::solve(c.costs, c.n), c.expected) << c.n;
  // Three costs cannot fill a 2 x 2 matrix, which needs n * n = 4.
  EXPECT_THROW(HungarianAssignment::solve(std::vector<std::int64_t>{1, 2, 3}, 2), std::invalid_argument);
}

std::int64_t bruteForceMinimum(const std::vector<std::int64_t>& costs, std::size_t n) {
  std::vector<std::size_t> columns(n);
  // next_permutation reaches every order only when it starts from the sorted one. For n = 7 that
  // is 5040 totals.
  std::iota(columns.begin(), columns.end(), 0);
  std::int64_t best = std::numeric_limits<std::int64_t>::max();
  do {
    std::int64_t total = 0;
    for (std::size_t r = 0; r < n; ++r) total += costs[r * n + columns[r]];
    best = std::min(best, total);
  } while (std::next_permutation(columns.begin(), columns.end()));
  return best;
}

// Taken by value because it is sorted here. After sorting, entry i must be i, so a repeated column
// or a -1 fails.
bool isPermutation(Assignment assignment) {
  std::sort(assignment.begin(), assignment.end());
  for (std::size_t i = 0; i < assignment.size(); ++i) {
    if (assignment[i] != static_cast<std::int64_t>(i)) return false;
  }
  return true;
}

TEST(HungarianAssignmentTest, SolveMatchesBruteForceUpToSeven) {
  // The fixed seed repeats the same engine output on each run; how a distribution turns it into
  // costs is left to the standard library.
  std::mt19937 random(7);
  for (std::size_t n = 1; n <= 7; ++n) {
    for (int trial = 0; trial < 25; ++trial) {
      // Small ranges make many ties; large ones make none.
      std::uniform_int_distribution<std::int64_t> cost(-5, trial % 2 == 0 ? 5 : 1'000'000);
      std::vector<std::int64_t> costs(n * n);
      for (auto& value : costs) value = cost(random);
      const auto assignment = HungarianAssignment::solve(costs, static_cast<std::int64_t>(n));
      // Fatal, because the sum below uses each entry as a column index.
      ASSERT_TRUE(isPermutation(assignment));
      std::int64_t total = 0;
      for (std::size_t r = 0; r < n; ++r) total += costs[r * n + static_cast<std::size_t>(assignment[r])];
      // Only totals are compared: with ties, several assignments can reach the same minimum.
      EXPECT_EQ(total, bruteForceMinimum(costs, n)) << "n " << n << " trial " << trial;
    }
  }
}

// The classic two-pass form step by step: after each step every used column's potential and every
// pending distance is shifted. Among several optimal assignments (ties) it settles on one; the
// solver must settle on the same one.
Assignment classicAssignment(const std::vector<std::int64_t>& costs, std::size_t n) {
  // Has to exceed every reduced cost. Otherwise no column would be chosen, j1 would stay 0, and
  // since p[0] holds a row the search would not end.
  const std::int64_t infinity = HungarianAssignment::infinity;
  // Rows and columns count from 1, and index 0 means none. u and v are the row and column
  // potentials, p[j] is the row holding column j (0 when free), and way[j] is the column from
  // which j was last reached most cheaply.
  std::vector<std::int64_t> u(n + 1, 0), v(n + 1, 0), p(n + 1, 0), way(n + 1, 0);
  for (std::size_t i = 1; i <= n; ++i) {
    // The new row sits in the virtual column 0, so the search handles it like any row that already
    // holds a column.
    p[0] = static_cast<std::int64_t>(i);
    std::size_t j0 = 0;
    std::vector<std::int64_t> minv(n + 1, infinity);
    std::vector<bool> used(n + 1, false);
    do {
      used[j0] = true;
      const auto i0 = static_cast<std::size_t>(p[j0]);
      std::int64_t delta = infinity;
      std::size_t j1 = 0;
      for (std::size_t j = 1; j <= n; ++j) {
        if (used[j]) continue;
        const std::int64_t cur = costs[(i0 - 1) * n + j - 1] - u[i0] - v[j];
        // The strict comparisons here and on delta settle ties: the earlier path and the lower
        // column index win. Using <= would still give an optimal total but could pick another
        // assignment.
        if (cur < minv[j]) minv[j] = cur, way[j] = static_cast<std::int64_t>(j0);
        if (minv[j] < delta) delta = minv[j], j1 = j;
      }
      // Starts at 0 so that the new row's potential moves too. For a used column u rises and v
      // falls by the same delta, so its matched pair keeps reduced cost 0. With costs 4, 1, 2, 3
      // the first row gets delta 1, leaving u[1] = 1 and minv[1] = 3.
      for (std::size_t j = 0; j <= n; ++j) {
        if (used[j]) {
          u[static_cast<std::size_t>(p[j])] += delta;
          v[j] -= delta;
        } else {
          minv[j] -= delta;
        }
      }
      j0 = j1;
    } while (p[j0] != 0);
    // The search stopped at a free column. Walking back along way, each column takes over the row
    // of its predecessor, until the new row leaves column 0; no earlier row loses its place.
    do {
      const auto j1 = static_cast<std::size_t>(way[j0]);
      p[j0] = p[j1];
      j0 = j1;
    } while (j0 != 0);
  }
  Assignment assignment(n, -1);
  for (std::size_t j = 1; j <= n; ++j) {
    if (p[j] != 0) assignment[static_cast<std::size_t>(p[j] - 1)] = static_cast<std::int64_t>(j - 1);
  }
  return assignment;
}

TEST(HungarianAssignmentTest, SolveSettlesTiesAsTheClassicFormDoes) {
  std::mt19937 random(11);
  // Range 2 allows only the costs 0 and 1, so equal optima abound; the widest range makes ties
  // rare.
  for (const std::int64_t range : {2, 4, 30, 1'000'000'000}) {
    for (int trial = 0; trial < 60; ++trial) {
      const std::size_t n = 1 + random() % 48;
      std::uniform_int_distribution<std::int64_t> cost(0, range - 1);
      std::vector<std::int64_t> costs(n * n);
      for (auto& value : costs) value = cost(random);
      // Compares the assignments themselves, since equal totals would not show a different choice
      // among ties.
      ASSERT_EQ(HungarianAssignment::solve(costs, static_cast<std::int64_t>(n)), classicAssignment(costs, n))
          << "range " << range << " n " << n << " trial " << trial;
    }
  }
}

TEST(HungarianAssignmentTest, MaxScoreSmallCases) {
  struct Case {
    const char* name;
    Matrix scores;
    Assignment expected;
  };
  // A row left without a column gets -1. The first case totals 0.9 + 0.7 = 1.6 against 0.1 + 0.8 =
  // 0.9. In the NaN cell case, counting NaN as 0.0 would tie both assignments, so {1, 0} shows
  // that it ranks lower.
  const std::vector<Case> cases = {
      {"best total, not best first row", {{0.9, 0.1}, {0.8, 0.7}}, {0, 1}},
      {"three rows, two columns", {{1.0, 0.0}, {0.0, 1.0}, {0.5, 0.5}}, {0, 1, -1}},
      {"two rows, three columns", {{0.1, 0.9, 0.3}, {0.8, 0.2, 0.4}}, {1, 0}},
      {"no rows", {}, {}},
      {"rows without columns", {{}, {}}, {-1, -1}},
      {"NaN row takes the column left free", {{NaN, NaN}, {0.5, 0.4}}, {1, 0}},
      {"NaN row loses to finite rows", {{NaN, NaN}, {0.5, 0.1}, {0.2, 0.6}}, {-1, 0, 1}},
      {"a NaN cell ranks below the worst real score, not level with it", {{NaN, 0.0}, {0.0, 0.0}}, {1, 0}},
      {"infinity ranks below every score", {{Inf, 0.2}, {0.3, 0.1}}, {1, 0}},
      {"minus infinity too", {{-Inf, 0.2}, {0.3, -Inf}}, {1, 0}},
      {"no finite score at all", {{NaN, Inf}, {-Inf, NaN}}, {0, 1}},
      {"both rows want one column", {{0.9, 0.2, 0.1}, {0.8, 0.6, 0.0}}, {0, 1}},
  };
  for (const auto& c : cases) EXPECT_EQ(HungarianAssignment::maxScoreAssignment(c.scores), c.expected) << c.name;
  // Rows of unequal length are rejected.
  EXPECT_THROW(HungarianAssignment::maxScoreAssignment({{1.0, 2.0}, {3.0}}), std::invalid_argument);
}

// The best total over every injective map of rows to columns (rows <= columns).
double bruteForceMaximum(const Matrix& scores) {
  // Needs at least one row, as the width is read from the first.
  const std::size_t columns = scores[0].size();
  std::vector<std::size_t> order(columns);
  std::iota(order.begin(), order.end(), 0);
  double best = -Inf;
  do {
    double total = 0;
    // Only the leading entries of order are used, so a map can recur: 2 rows and 4 columns give 24
    // permutations but 12 maps, each seen twice.
    for (std::size_t r = 0; r < scores.size(); ++r) total += scores[r][order[r]];
    best = std::max(best, total);
  } while (std::next_permutation(order.begin(), order.end()));
  return best;
}

double totalOf(const Matrix& scores, const Assignment& assignment) {
  double total = 0;
  for (std::size_t r = 0; r < scores.size(); ++r) {
    // Skips rows marked -1, which would become a huge index once cast.
    if (assignment[r] >= 0) total += scores[r][static_cast<std::size_t>(assignment[r])];
  }
  return total;
}

TEST(HungarianAssignmentTest, MaxScoreMatchesBruteForceOnRectangles) {
  std::mt19937 random(11);
  std::uniform_real_distribution<double> score(-3.0, 3.0);
  for (std::size_t rows = 1; rows <= 5; ++rows) {
    for (std::size_t columns = rows; columns <= 7; ++columns) {
      Matrix scores(rows, std::vector<double>(columns));
      for (auto& row : scores) {
        for (auto& value : row) value = score(random);
      }
      const auto assignment = HungarianAssignment::maxScoreAssignment(scores);
      std::vector<std::int64_t> used;
      for (const auto column : assignment) {
        // With no more rows than columns every row must get one, so -1 is a failure here.
        ASSERT_GE(column, 0);
        ASSERT_LT(column, static_cast<std::int64_t>(columns));
        used.push_back(column);
      }
      // unique only detects neighbouring duplicates, hence the sort.
      std::sort(used.begin(), used.end());
      EXPECT_EQ(std::unique(used.begin(), used.end()), used.end()) << "a column given twice";
      // Scores count to 1e-6, so the total is within rows * 1e-6 of the best.
      EXPECT_NEAR(totalOf(scores, assignment), bruteForceMaximum(scores), static_cast<double>(rows) * 1e-6)
          << rows << " x " << columns;
    }
  }
}

TEST(HungarianPeerTest, TotalsMatchScipyLinearSumAssignment) {
  std::mt19937 random(3);
  nlohmann::json cases = nlohmann::json::array();
  // ours, tolerance and cases grow in step: entry i of each describes the same problem, and one
  // reference call answers them all in that order.
  std::vector<double> ours;
  std::vector<double> tolerance;
  // Integer costs, minimised: the totals agree exactly.
  for (const std::size_t n : {2, 5, 13, 40}) {
    // Size 13 draws from 0 to 3 to force ties, which may change the assignment but not the total.
    std::uniform_int_distribution<std::int64_t> cost(0, n == 13 ? 3 : 100'000);
    std::vector<std::int64_t> costs(n * n);
    for (auto& value : costs) value = cost(random);
    const auto assignment = HungarianAssignment::solve(costs, static_cast<std::int64_t>(n));
    std::int64_t total = 0;
    nlohmann::json matrix = nlohmann::json::array();
    for (std::size_t r = 0; r < n; ++r) {
      total += costs[r * n + static_cast<std::size_t>(assignment[r])];
      matrix.push_back(std::vector<std::int64_t>(costs.begin() + static_cast<std::ptrdiff_t>(r * n),
                                                 costs.begin() + static_cast<std::ptrdiff_t>((r + 1) * n)));
    }
    cases.push_back({{"matrix", matrix}, {"maximize", false}});
    // The conversion is exact: the largest possible total is 40 * 100,000 = 4,000,000, far within
    // what a double holds as an integer.
    ours.push_back(static_cast<double>(total));
    tolerance.push_back(0.0);
  }
  // Real scores, maximised, square and rectangular both ways.
  for (const auto& [rows, columns] : std::vector<std::pair<std::size_t, std::size_t>>{{12, 20}, {20, 12}, {60, 60}}) {
    std::uniform_real_distribution<double> score(-1.0, 1.0);
    Matrix scores(rows, std::vector<double>(columns));
    for (auto& row : scores) {
      for (auto& value : row) value = score(random);
    }
    // For 20 rows and 12 columns at least 8 rows stay unassigned, and totalOf leaves them out.
    ours.push_back(totalOf(scores, HungarianAssignment::maxScoreAssignment(scores)));
    tolerance.push_back(static_cast<double>(rows) * 1e-6);
    cases.push_back({{"matrix", scores}, {"maximize", true}});
  }
  const auto expected = offlinetest::reference("lsa", cases.dump());
  // Fatal, because the loop below indexes expected by position in ours.
  ASSERT_EQ(expected.size(), ours.size());
  for (std::size_t i = 0; i < ours.size(); ++i) EXPECT_NEAR(ours[i], expected[i], tolerance[i]) << "case " << i;
}

}  // namespace
