/*
 * Gives FrameRows its copy-on-write storage and counts the clusters of a VBx result. Copies of a
 * FrameRows hold one shared block; reads go through values(), while data() first separates a block
 * that has other owners. The two cluster counts are linked: the one taken from gamma falls back to
 * the one taken from the priors.
 */
#include "speech/diarization/OfflineRecords.hpp"

#include <set>
#include <stdexcept>
#include <string>

namespace vocastrand::diarization {

FrameRows::FrameRows(std::int64_t rows, std::int64_t columns)
    : rows_(rows),
      columns_(columns),
      values_(std::make_shared<std::vector<float>>(static_cast<std::size_t>(rows * columns), 0.0F)) {}

FrameRows::FrameRows(const std::vector<std::vector<float>>& rows)
    : rows_(static_cast<std::int64_t>(rows.size())),
      columns_(rows.empty() ? 0 : static_cast<std::int64_t>(rows[0].size())),
      values_(std::make_shared<std::vector<float>>()) {
  values_->reserve(static_cast<std::size_t>(rows_ * columns_));
  for (const auto& row : rows) {
    // The first row sets the width; equal lengths are what make row * columns_ a valid offset.
    if (static_cast<std::int64_t>(row.size()) != columns_) {
      throw std::invalid_argument("FrameRows: a row of " + std::to_string(row.size()) + " values among rows of " +
                                  std::to_string(columns_));
    }
    values_->insert(values_->end(), row.begin(), row.end());
  }
}

const std::vector<float>& FrameRows::values() const noexcept {
  // A default-constructed value has no block, so it reads as this shared empty vector.
  static const std::vector<float> none;
  return values_ ? *values_ : none;
}

float* FrameRows::data() {
  if (!values_) return nullptr;
  // After this clone, spans taken earlier still point into the old block.
  if (values_.use_count() > 1) values_ = std::make_shared<std::vector<float>>(*values_);
  return values_->data();
}

std::vector<float> FrameRows::row(std::int64_t index) const {
  const auto values = (*this)[index];
  return {values.begin(), values.end()};
}

std::int64_t VBxOutput::activeClusterCount() const {
  if (pi.empty()) return numClusters;
  std::int64_t active = 0;
  for (double prior : pi) active += prior > activeClusterEpsilon ? 1 : 0;
  return active;
}

std::int64_t VBxOutput::assignedClusterCount() const {
  std::set<std::size_t> assigned;
  for (const auto& row : gamma) {
    if (row.empty()) continue;
    std::size_t best = 0;
    for (std::size_t k = 1; k < row.size(); ++k) {
      // With a row of 0.4, 0.4, 0.2 the strict comparison keeps cluster 0.
      if (row[k] > row[best]) best = k;
    }
    assigned.insert(best);
  }
  if (assigned.empty()) return activeClusterCount();
  return static_cast<std::int64_t>(assigned.size());
}

}  // namespace vocastrand::diarization
