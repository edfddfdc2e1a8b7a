#pragma once
// Exact linear assignment by the Hungarian method (shortest augmenting paths with row and column
// potentials, O(n^3) time, O(n) working space besides the matrix).
//  - solve: a minimum-cost one-to-one assignment of the rows of a square integer cost matrix to its
//    columns. Among equal costs the lowest column wins, so with every cost equal row i gets column i.
//  - maxScoreAssignment: a maximum-score assignment for a rectangular matrix of real scores. The
//    scores become the integer costs (M - s) * 1e6 (M the largest finite score, rounded halves away
//    from zero), so scores closer than 1e-6 count as equal; a score that is NaN or infinite ranks
//    below every finite one. Rows beyond the number of columns are left without one (-1).
// Pure functions, no logging. Costs, potentials and their differences must stay within 64 bits.
#include <cstdint>
#include <span>
#include <vector>

namespace vocastrand::diarization::HungarianAssignment {

// The solver's infinity (2^61 - 1): far above any cost, with room for potentials beside it.
inline constexpr std::int64_t infinity = (std::int64_t{1} << 61) - 1;

// costSquare holds n x n costs row-major (row r, column c at r * n + c). Returns, for each row,
// its 0-based column (-1 never occurs for a full matrix). Throws std::invalid_argument when the
// array does not hold exactly n x n costs.
std::vector<std::int64_t> solve(std::span<const std::int64_t> costSquare, std::int64_t n);

// scores: R rows of C values (every row as long as the first). Returns R entries, each a column in
// [0, C) or -1. Throws std::invalid_argument for a ragged matrix.
std::vector<std::int64_t> maxScoreAssignment(const std::vector<std::vector<double>>& scores);

}  // namespace vocastrand::diarization::HungarianAssignment
