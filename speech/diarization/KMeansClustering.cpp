/*
 * Groups embeddings by direction: rows are scaled to unit length, then labelled by nearest
 * centroid and averaged in turn until the labels settle. One generator, passed by reference,
 * serves both the initial pick and every later reseeding, so the order and number of draws are
 * part of the result for a given seed. The multi-start variant repeats the whole run with
 * consecutive seeds and compares the runs by inertia, which is measured in the same unit-length
 * space as the centroids.
 */
#include "speech/diarization/KMeansClustering.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "platform/dsp/Blas.hpp"
#include "speech/foundation/AppLogger.hpp"

namespace vocastrand::diarization {

namespace {

// Stays below infinity on purpose of the comparisons that use it: a centroid of another length can
// still be chosen when no better one exists, yet a run scoring this much never beats the starting
// best.
constexpr double kLargestFinite = std::numeric_limits<double>::max();

const AppLogger& kmeansLogger() {
  static const AppLogger logger("KMeansClustering");
  return logger;
}

// Squared Euclidean distance; the largest finite double for vectors of different lengths.
double squaredDistance(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return kLargestFinite;
  double sum = 0.0;
  for (std::size_t c = 0; c < a.size(); ++c) {
    const double difference = a[c] - b[c];
    sum += difference * difference;
  }
  return sum;
}

}  // namespace

std::uint64_t KMeansClustering::SeededRNG::next() noexcept {
  state = state * 6364136223846793005ULL + 1442695040888963407ULL;
  return state;
}

std::uint64_t KMeansClustering::SeededRNG::uniform(std::uint64_t bound) noexcept {
  if (bound == 0) return 0;
  // Unsigned wrap-around makes 0 - bound equal 2^64 - bound. For bound 3 the threshold is 1, so
  // only a product with a low half of 0 is redrawn; that leaves 2^64 - 1 draws, which divide
  // evenly among 3 results.
  const std::uint64_t threshold = (0 - bound) % bound;  // (2^64 - bound) mod bound
  while (true) {
    // The product needs 128 bits. Its high half is draw * bound / 2^64 rounded down, which is
    // below bound because the draw is below 2^64.
    const unsigned __int128 product = static_cast<unsigned __int128>(next()) * bound;
    if (static_cast<std::uint64_t>(product) >= threshold) return static_cast<std::uint64_t>(product >> 64);
  }
}

std::vector<std::vector<double>> KMeansClustering::normalizeEmbeddings(
    const std::vector<std::vector<double>>& embeddings) {
  std::vector<std::vector<double>> rows = embeddings;
  for (auto& row : rows) {
    double squares = 0.0;
    for (double value : row) squares += value * value;
    const double length = std::sqrt(squares);
    // Written as a negation so that a NaN length is skipped too. Such rows and near-zero rows keep
    // their raw values, which avoids dividing by almost nothing.
    if (!(length > 1e-10)) continue;
    const double factor = 1.0 / length;
    for (double& value : row) value *= factor;
  }
  return rows;
}

std::vector<std::vector<double>> KMeansClustering::initializeCentroids(const std::vector<std::vector<double>>& rows,
                                                                       std::size_t k, SeededRNG& rng) {
  const std::size_t n = rows.size();
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  // The whole order is shuffled although only the first k entries are used. Stopping after k swaps
  // would leave the generator in another state and change the rows updateCentroids draws later.
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const auto offset = static_cast<std::size_t>(rng.uniform(n - i));
    std::swap(order[i], order[i + offset]);
  }
  std::vector<std::vector<double>> centroids;
  centroids.reserve(k);
  // Needs k <= n, which the caller ensures by taking the minimum. The picked indices are distinct,
  // though equal rows can still give equal centroids.
  for (std::size_t c = 0; c < k; ++c) centroids.push_back(rows[order[c]]);
  return centroids;
}

std::vector<std::int64_t> KMeansClustering::assignToCentroids(const std::vector<std::vector<double>>& rows,
                                                              const std::vector<std::vector<double>>& centroids) {
  std::vector<std::int64_t> labels(rows.size(), 0);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    // Starting from infinity with a strict comparison keeps the lower index on ties, and label 0
    // when every distance is NaN.
    double best = std::numeric_limits<double>::infinity();
    std::int64_t chosen = 0;
    for (std::size_t c = 0; c < centroids.size(); ++c) {
      const double distance = squaredDistance(rows[r], centroids[c]);
      if (distance < best) {
        best = distance;
        chosen = static_cast<std::int64_t>(c);
      }
    }
    labels[r] = chosen;
  }
  return labels;
}

std::vector<std::vector<double>> KMeansClustering::updateCentroids(const std::vector<std::vector<double>>& rows,
                                                                   const std::vector<std::int64_t>& assignments,
                                                                   std::size_t k, std::size_t dimension,
                                                                   SeededRNG& rng) {
  std::vector<std::vector<double>> sums(k, std::vector<double>(dimension, 0.0));
  std::vector<std::size_t> counts(k, 0);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const auto label = static_cast<std::size_t>(assignments[r]);
    // A negative label turns into a huge unsigned value, so this one test rejects labels on both
    // sides of the range.
    if (label >= k) continue;
    // The shorter of the two lengths bounds the sum, so a row of another length neither reads nor
    // writes past its end.
    platform::dsp::scaledAdd(std::min(dimension, rows[r].size()), 1.0, rows[r].data(), sums[label].data());
    ++counts[label];
  }
  for (std::size_t c = 0; c < k; ++c) {
    // An empty cluster has no mean and would divide by zero. Empty clusters draw their rows in
    // ascending order, each advancing the shared generator.
    if (counts[c] == 0) {
      sums[c] = rows[static_cast<std::size_t>(rng.uniform(rows.size()))];
      continue;
    }
    const double factor = 1.0 / static_cast<double>(counts[c]);
    for (double& value : sums[c]) value *= factor;
  }
  return sums;
}

KMeansClustering::Result KMeansClustering::clusterWithCentroids(const std::vector<std::vector<double>>& embeddings,
                                                                std::int64_t numClusters, std::int64_t maxIterations,
                                                                std::optional<std::uint64_t> seed) {
  const std::size_t n = embeddings.size();
  if (n == 0) return {};
  const std::size_t dimension = embeddings[0].size();
  // Once the two early returns below are passed, k equals numClusters and is less than n.
  const std::int64_t k = std::min(static_cast<std::int64_t>(n), numClusters);
  if (dimension == 0 || k <= 0) return {std::vector<std::int64_t>(n, 0), {}};
  if (numClusters >= static_cast<std::int64_t>(n)) {
    Result each;
    for (std::size_t i = 0; i < n; ++i) each.clusters.push_back(static_cast<std::int64_t>(i));
    each.centroids = embeddings;
    return each;
  }

  SeededRNG rng{seed.value_or(0)};
  const auto rows = normalizeEmbeddings(embeddings);
  Result result;
  result.centroids = initializeCentroids(rows, static_cast<std::size_t>(k), rng);
  result.clusters.assign(n, 0);
  for (std::int64_t iteration = 1; iteration <= maxIterations; ++iteration) {
    auto labels = assignToCentroids(rows, result.centroids);
    // Returning before the update keeps labels and centroids matched: these labels were measured
    // against exactly these centroids.
    if (labels == result.clusters) return result;
    result.clusters = std::move(labels);
    result.centroids = updateCentroids(rows, result.clusters, static_cast<std::size_t>(k), dimension, rng);
    if (iteration > 81) kmeansLogger().warning("K-Means slow convergence at iteration " + std::to_string(iteration));
  }
  // Reached at the iteration limit. The centroids are then the means of the returned labels, and
  // no further assignment has been made against them; with a limit of 0 or less, the labels are
  // all 0 beside the initial centroids.
  return result;
}

double KMeansClustering::inertia(const std::vector<std::vector<double>>& embeddings, const Result& result) {
  // The centroids came from unit-length rows, so the raw embeddings must be scaled the same way
  // before distances mean anything.
  const auto rows = normalizeEmbeddings(embeddings);
  double total = 0.0;
  for (std::size_t r = 0; r < rows.size() && r < result.clusters.size(); ++r) {
    const std::int64_t label = result.clusters[r];
    if (label < 0 || label >= static_cast<std::int64_t>(result.centroids.size())) continue;
    total += squaredDistance(rows[r], result.centroids[static_cast<std::size_t>(label)]);
  }
  return total;
}

KMeansClustering::Result KMeansClustering::clusterWithCentroidsNInit(const std::vector<std::vector<double>>& embeddings,
                                                                     std::int64_t numClusters,
                                                                     std::int64_t maxIterations, std::int64_t nInit,
                                                                     std::uint64_t baseSeed) {
  // One run is enough here. It also keeps the raw centroids of the one-cluster-per-embedding case
  // out of the inertia comparison.
  if (numClusters >= static_cast<std::int64_t>(embeddings.size()) || nInit < 2) {
    return clusterWithCentroids(embeddings, numClusters, maxIterations, baseSeed);
  }
  std::optional<Result> kept;
  double best = kLargestFinite;
  for (std::int64_t run = 0; run < nInit; ++run) {
    Result candidate =
        clusterWithCentroids(embeddings, numClusters, maxIterations, baseSeed + static_cast<std::uint64_t>(run));
    const double score = inertia(embeddings, candidate);
    // If seeds 7, 8 and 9 score 2.5, 1.9 and 1.9, the run of seed 8 is kept.
    if (score < best) {
      best = score;
      kept = std::move(candidate);
    }
  }
  // No run is kept when every score is NaN or at least the largest finite double, as rows of
  // differing lengths can cause. The base seed's run is then the answer.
  if (!kept) return clusterWithCentroids(embeddings, numClusters, maxIterations, baseSeed);
  return *kept;
}

}  // namespace vocastrand::diarization
