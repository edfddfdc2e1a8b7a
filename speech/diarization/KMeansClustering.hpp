#pragma once
// Seeded k-means over unit-length embeddings, used to re-cluster a recording into a fixed number of
// speakers. Deterministic for a given seed: the generator is a 64-bit linear congruential step and
// the initial centroids are the rows picked by a shuffle drawn from it.
//
// clusterWithCentroids, n embeddings of dimension d (the first row's length):
//  - n = 0: nothing. d = 0 or min(n, numClusters) <= 0: every label 0, no centroids.
//  - numClusters >= n: every embedding its own cluster, the raw embeddings as centroids.
//  - otherwise rows longer than 1e-10 are scaled to unit length; the initial centroids are the
//    first k rows of a Fisher-Yates shuffle (for i = 0 .. n-2 swap i with i + uniform(n - i));
//    Lloyd iterations follow (nearest centroid by squared distance, ties to the lower index; stop
//    when the labels repeat the previous ones, which start all 0; an empty cluster is reseeded from
//    a random row) until the iteration limit. Iterations above 81 log a slow-convergence warning.
//    The centroids are means of unit rows, not scaled again.
// clusterWithCentroidsNInit runs nInit seeds (baseSeed, baseSeed + 1, ...) and keeps the run with
// the strictly smallest inertia, so among equal inertias the earliest seed wins.
//
// Never fails; pure apart from logging ("KMeansClustering").
#include <cstdint>
#include <optional>
#include <vector>

namespace vocastrand::diarization {

class KMeansClustering {
 public:
  // state <- state * 6364136223846793005 + 1442695040888963407 (wrapping); each draw returns the
  // new state.
  struct SeededRNG {
    std::uint64_t state = 0;
    std::uint64_t next() noexcept;
    // Uniform in [0, bound) for bound >= 1 (0 without a draw for 0), by multiply-and-reject: the
    // high 64 bits of draw * bound, drawing again while the low 64 bits are below
    // (2^64 - bound) mod bound.
    std::uint64_t uniform(std::uint64_t bound) noexcept;
  };

  struct Result {
    std::vector<std::int64_t> clusters;
    std::vector<std::vector<double>> centroids;
  };

  static Result clusterWithCentroids(const std::vector<std::vector<double>>& embeddings, std::int64_t numClusters,
                                     std::int64_t maxIterations, std::optional<std::uint64_t> seed = std::nullopt);
  static Result clusterWithCentroidsNInit(const std::vector<std::vector<double>>& embeddings, std::int64_t numClusters,
                                          std::int64_t maxIterations, std::int64_t nInit, std::uint64_t baseSeed);

  // The sum over rows of the squared distance between the unit-length row and its cluster's
  // centroid (labels outside the centroid list are skipped; a centroid of another length adds the
  // largest finite double).
  static double inertia(const std::vector<std::vector<double>>& embeddings, const Result& result);

 private:
  static std::vector<std::vector<double>> normalizeEmbeddings(const std::vector<std::vector<double>>& embeddings);
  static std::vector<std::vector<double>> initializeCentroids(const std::vector<std::vector<double>>& rows,
                                                              std::size_t k, SeededRNG& rng);
  static std::vector<std::int64_t> assignToCentroids(const std::vector<std::vector<double>>& rows,
                                                     const std::vector<std::vector<double>>& centroids);
  static std::vector<std::vector<double>> updateCentroids(const std::vector<std::vector<double>>& rows,
                                                          const std::vector<std::int64_t>& assignments, std::size_t k,
                                                          std::size_t dimension, SeededRNG& rng);
};

}  // namespace vocastrand::diarization
