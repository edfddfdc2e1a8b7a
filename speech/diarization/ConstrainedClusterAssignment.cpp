/*
 * Sorts the rows into one group per chunk index, solves each group as its own matrix and writes
 * the columns back to the rows' original positions, so rows of one chunk need not be adjacent.
 */
#include "speech/diarization/ConstrainedClusterAssignment.hpp"

#include <map>
#include <stdexcept>
#include <string>

#include "speech/diarization/HungarianAssignment.hpp"

namespace vocastrand::diarization::ConstrainedClusterAssignment {

std::vector<std::int64_t> assign(const std::vector<std::vector<double>>& scores,
                                 const std::vector<std::int64_t>& chunkIndices) {
  if (scores.size() != chunkIndices.size()) {
    throw std::invalid_argument("ConstrainedClusterAssignment.assign: " + std::to_string(scores.size()) +
                                " score rows for " + std::to_string(chunkIndices.size()) + " chunk indices");
  }
  std::vector<std::int64_t> labels(scores.size(), unassigned);
  std::map<std::int64_t, std::vector<std::size_t>> groups;
  // Indices {7, 3, 7} give 3 -> {1} and 7 -> {0, 2}; matrix row k of a group is therefore score
  // row rows[k], and chunk 7's second column lands in labels[2].
  for (std::size_t row = 0; row < chunkIndices.size(); ++row) groups[chunkIndices[row]].push_back(row);
  for (const auto& [chunk, rows] : groups) {
    std::vector<std::vector<double>> matrix;
    matrix.reserve(rows.size());
    for (const std::size_t row : rows) matrix.push_back(scores[row]);
    const auto columns = HungarianAssignment::maxScoreAssignment(matrix);
    for (std::size_t k = 0; k < rows.size(); ++k) labels[rows[k]] = columns[k] >= 0 ? columns[k] : unassigned;
  }
  return labels;
}

}  // namespace vocastrand::diarization::ConstrainedClusterAssignment
