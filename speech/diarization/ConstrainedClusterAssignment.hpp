#pragma once
// Gives the local speakers of each chunk distinct speaker centroids: the score rows of one chunk
// (one score per centroid, higher is better) are solved together for the largest total score
// (HungarianAssignment::maxScoreAssignment). A row left without a centroid (more local speakers
// than centroids) gets -2. Chunks are independent of one another.
#include <cstdint>
#include <vector>

namespace vocastrand::diarization::ConstrainedClusterAssignment {

inline constexpr std::int64_t unassigned = -2;

// scores and chunkIndices have one entry per embedding (std::invalid_argument otherwise).
std::vector<std::int64_t> assign(const std::vector<std::vector<double>>& scores,
                                 const std::vector<std::int64_t>& chunkIndices);

}  // namespace vocastrand::diarization::ConstrainedClusterAssignment
