#pragma once
// The first partition of a recording's speaker embeddings: each embedding is scaled to unit
// length, clustered by centroid linkage (fastcluster_compute_centroid_linkage) and the dendrogram
// is cut at a distance threshold. Returns one cluster id per embedding, dense from 0 and numbered
// in order of first appearance (embedding 0 is always in cluster 0).
//
// Never fails on embeddings of one length: a linkage failure is logged ("fastcluster failed with
// status <n>") and puts every embedding in a cluster of its own; a NaN threshold counts as 0 and
// one outside [0, 2] is clamped (both logged as warnings). Pure apart from logging; any thread.
#include <cstdint>
#include <vector>

#include "speech/foundation/AppLogger.hpp"

namespace vocastrand::diarization {

class AHCClustering {
 public:
  explicit AHCClustering(AppLogger logger = AppLogger("OfflineAHC")) : logger_(std::move(logger)) {}

  // Every embedding must be as long as the first: another length is a programming error and throws
  // std::invalid_argument.
  std::vector<std::int64_t> cluster(const std::vector<std::vector<double>>& embeddingFeatures, double threshold) const;

  // The dendrogram of `count` nodes cut at `distanceThreshold`, walked depth-first from the root
  // (right child first): the highest node at or below the threshold on each path gives its whole
  // subtree one label, so a merge above the threshold inside such a subtree (an inversion) does not
  // split it. Labels count from 0 in walk order; an embedding the walk misses gets its own label.
  static std::vector<std::int64_t> assignmentsFromDendrogram(const std::vector<double>& dendrogram, std::int64_t count,
                                                             double distanceThreshold);
  // Labels renumbered densely in order of first appearance.
  static std::vector<std::int64_t> remapClusterIds(const std::vector<std::int64_t>& labels);

 private:
  static std::vector<double> normalizeFeatures(const std::vector<std::vector<double>>& embeddings,
                                               std::size_t dimension);
  double clampDistanceThreshold(double threshold) const;

  AppLogger logger_;
};

}  // namespace vocastrand::diarization
