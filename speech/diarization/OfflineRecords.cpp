#include "speech/diarization/OfflineRecords.hpp"

#include <set>

namespace vocastrand::diarization {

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
      if (row[k] > row[best]) best = k;
    }
    assigned.insert(best);
  }
  if (assigned.empty()) return activeClusterCount();
  return static_cast<std::int64_t>(assigned.size());
}

}  // namespace vocastrand::diarization
