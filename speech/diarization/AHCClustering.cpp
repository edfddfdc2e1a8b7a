/*
 * Groups embeddings by agglomerative clustering with centroid linkage. The rows are scaled to unit
 * length, the linkage call fills a dendrogram of merges, the tree is cut at the clamped threshold,
 * and the labels are renumbered from 0. The result holds one id per embedding, in input order. If
 * the linkage fails, each embedding becomes its own cluster instead of the call throwing.
 */
#include "speech/diarization/AHCClustering.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>
#include <string>

#include "speech/diarization/CentroidLinkage.hpp"
#include "speech/foundation/NumberText.hpp"

namespace vocastrand::diarization {

std::vector<std::int64_t> AHCClustering::cluster(const std::vector<std::vector<double>>& embeddingFeatures,
                                                 double threshold) const {
  const std::size_t n = embeddingFeatures.size();
  // Also protects the dendrogram size below: with n = 0 the unsigned 4 * n - 4 would wrap round to
  // a huge number.
  if (n == 0) return {};
  const std::size_t dimension = embeddingFeatures[0].size();
  // Embeddings without values cannot be told apart, so they all share cluster 0.
  if (dimension == 0) return std::vector<std::int64_t>(n, 0);
  if (n == 1) return {0};

  const std::vector<double> features = normalizeFeatures(embeddingFeatures, dimension);
  // n embeddings take n - 1 merges of four values each, so three embeddings need eight values.
  std::vector<double> dendrogram(4 * n - 4, 0.0);
  const std::uint32_t status =
      fastcluster_compute_centroid_linkage(features.data(), n, dimension, dendrogram.data(), dendrogram.size());
  if (status != 0) {
    logger_.error("fastcluster failed with status " + std::to_string(status));
    std::vector<std::int64_t> singletons(n);
    for (std::size_t i = 0; i < n; ++i) singletons[i] = static_cast<std::int64_t>(i);
    return singletons;
  }
  const double cut = clampDistanceThreshold(threshold);
  return remapClusterIds(assignmentsFromDendrogram(dendrogram, static_cast<std::int64_t>(n), cut));
}

// Packs the rows one after another into a single array, as the linkage call expects, each scaled
// to length 1: {3, 4} has squares 25 and becomes {0.6, 0.8}. A row whose length differs from the
// first throws, since it would break the fixed row stride.
std::vector<double> AHCClustering::normalizeFeatures(const std::vector<std::vector<double>>& embeddings,
                                                     std::size_t dimension) {
  std::vector<double> features(embeddings.size() * dimension);
  for (std::size_t i = 0; i < embeddings.size(); ++i) {
    if (embeddings[i].size() != dimension) {
      throw std::invalid_argument("AHCClustering.cluster: embedding " + std::to_string(i) + " has " +
                                  std::to_string(embeddings[i].size()) + " values, the first has " +
                                  std::to_string(dimension));
    }
    const double* row = embeddings[i].data();
    double squares = 0.0;
    for (std::size_t c = 0; c < dimension; ++c) squares += row[c] * row[c];
    // A zero row stays zero; a NaN sum makes the row NaN, which the linkage reports.
    const double factor = squares > 0.0 ? 1.0 / std::sqrt(squares) : (std::isnan(squares) ? squares : 0.0);
    double* target = features.data() + i * dimension;
    for (std::size_t c = 0; c < dimension; ++c) target[c] = row[c] * factor;
  }
  return features;
}

double AHCClustering::clampDistanceThreshold(double threshold) const {
  // Tested first because NaN fails both range comparisons and would pass through std::min
  // unchanged.
  if (std::isnan(threshold)) {
    logger_.warning("Clustering threshold is NaN; disabling AHC merging");
    return 0.0;
  }
  if (threshold < 0.0 || threshold > 2.0) {
    logger_.warning("Clustering threshold " + numberText(threshold) + " outside [0, 2]; clamping");
  }
  // Unit vectors are at most 2 apart, so a larger cut would gain nothing: 2.5 becomes 2 and -0.5
  // becomes 0.
  const double capped = std::min(threshold, 2.0);
  return capped < 0.0 ? 0.0 : capped;
}

// Nodes 0 to n - 1 are the embeddings, node n + k is the k-th merge, and the root is 2n - 2. Take
// three embeddings, merges (0, 1) at 0.3 and (2, 3) at 1.1, and a cut of 0.5. Root 4 is too high
// and is split; node 3 labels embeddings 0 and 1 with 0, then embedding 2 gets 1.
std::vector<std::int64_t> AHCClustering::assignmentsFromDendrogram(const std::vector<double>& dendrogram,
                                                                   std::int64_t count, double distanceThreshold) {
  if (count < 1) return {};
  if (count == 1) return {0};
  const auto n = static_cast<std::size_t>(count);
  const std::size_t nodes = 2 * n - 1;
  std::vector<std::int64_t> left(nodes, -1), right(nodes, -1);
  std::vector<double> height(nodes, 0.0);
  // Stops early if the dendrogram is short; merges not read keep children of -1, which the walks
  // skip.
  for (std::size_t k = 0; k + 1 < n && 4 * k + 3 < dendrogram.size(); ++k) {
    left[n + k] = static_cast<std::int64_t>(dendrogram[4 * k]);
    right[n + k] = static_cast<std::int64_t>(dendrogram[4 * k + 1]);
    height[n + k] = dendrogram[4 * k + 2];
  }

  std::vector<std::int64_t> labels(n, -1);
  std::int64_t nextLabel = 0;
  // Gives every embedding under `node` the label `label`.
  const auto labelSubtree = [&](std::int64_t node, std::int64_t label) {
    // An explicit stack avoids deep recursion, as a chain of merges can be nearly n levels deep.
    std::vector<std::int64_t> stack{node};
    while (!stack.empty()) {
      const std::int64_t current = stack.back();
      stack.pop_back();
      if (current < 0 || static_cast<std::size_t>(current) >= nodes) continue;
      if (static_cast<std::size_t>(current) < n) {
        labels[static_cast<std::size_t>(current)] = label;
      } else {
        stack.push_back(left[static_cast<std::size_t>(current)]);
        stack.push_back(right[static_cast<std::size_t>(current)]);
      }
    }
  };

  std::vector<std::int64_t> stack{static_cast<std::int64_t>(nodes - 1)};
  while (!stack.empty()) {
    const std::int64_t node = stack.back();
    stack.pop_back();
    if (node < 0 || static_cast<std::size_t>(node) >= nodes) continue;
    const auto at = static_cast<std::size_t>(node);
    if (at < n) {
      if (labels[at] == -1) labels[at] = nextLabel++;
    } else if (height[at] <= distanceThreshold) {
      // The first node at or below the cut takes its whole subtree, whatever the heights inside.
      // This matters because centroid linkage can place a merge lower than one of its children.
      labelSubtree(node, nextLabel++);
    } else {
      stack.push_back(left[at]);
      // Pushed last, so the right child is visited first; label numbers follow this walk and not
      // the input order, hence remapClusterIds.
      stack.push_back(right[at]);
    }
  }
  // Embeddings the walk did not reach become clusters of their own, so no -1 is returned.
  for (auto& label : labels) {
    if (label == -1) label = nextLabel++;
  }
  return labels;
}

std::vector<std::int64_t> AHCClustering::remapClusterIds(const std::vector<std::int64_t>& labels) {
  std::map<std::int64_t, std::int64_t> dense;
  std::vector<std::int64_t> ids;
  ids.reserve(labels.size());
  for (const std::int64_t label : labels) {
    // The size is read before the insertion, so a new label gets the next free id and a known one
    // keeps its own: {2, 0, 2, 1} becomes {0, 1, 0, 2}.
    const auto [entry, added] = dense.try_emplace(label, static_cast<std::int64_t>(dense.size()));
    ids.push_back(entry->second);
  }
  return ids;
}

}  // namespace vocastrand::diarization
