// Seeded k-means: the generator and its shuffle against a big-integer port, the fixed results of
// small inputs, determinism, the choice among several seeds, and Lloyd iterations against
// sklearn's KMeans started from the same centroids.
#include "speech/diarization/KMeansClustering.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <set>

#include "tests/speech/diarization/OfflineTestSupport.hpp"

namespace {

using namespace vocastrand::diarization;
using Rows = std::vector<std::vector<double>>;
using Labels = std::vector<std::int64_t>;

// Rows in `groups` well separated groups around random unit directions.
Rows blobs(std::size_t n, std::size_t dimension, std::size_t groups, double spread, unsigned seed) {
  std::mt19937 random(seed);
  std::normal_distribution<double> normal;
  Rows centres(groups, std::vector<double>(dimension));
  for (auto& centre : centres) {
    for (auto& value : centre) value = normal(random);
  }
  Rows rows;
  for (std::size_t i = 0; i < n; ++i) {
    std::vector<double> row = centres[i % groups];
    for (auto& value : row) value += spread * normal(random);
    rows.push_back(row);
  }
  return rows;
}

Rows unit(Rows rows) {
  for (auto& row : rows) {
    double squares = 0;
    for (double value : row) squares += value * value;
    for (auto& value : row) value /= std::sqrt(squares);
  }
  return rows;
}

std::uint64_t joined(double high, double low) {
  return (static_cast<std::uint64_t>(high) << 32) | static_cast<std::uint64_t>(low);
}

// The shuffle as k-means uses it: with identity rows and no iteration, the initial centroids name
// the rows the shuffle put first; the last one is the row no centroid names.
std::vector<std::uint64_t> shuffleOrder(std::size_t n, std::uint64_t seed) {
  Rows identity(n, std::vector<double>(n, 0.0));
  for (std::size_t i = 0; i < n; ++i) identity[i][i] = 1.0;
  const auto result = KMeansClustering::clusterWithCentroids(identity, static_cast<std::int64_t>(n - 1), 0, seed);
  std::vector<std::uint64_t> order;
  std::vector<bool> named(n, false);
  for (const auto& centroid : result.centroids) {
    const auto index = static_cast<std::size_t>(std::max_element(centroid.begin(), centroid.end()) - centroid.begin());
    order.push_back(index);
    named[index] = true;
  }
  order.push_back(static_cast<std::uint64_t>(std::find(named.begin(), named.end(), false) - named.begin()));
  return order;
}

TEST(KMeansClusteringTest, GeneratorStepsAndShuffleMatchABigIntegerPort) {
  KMeansClustering::SeededRNG zero;
  EXPECT_EQ(zero.next(), 1442695040888963407ULL);

  const std::vector<std::uint64_t> seeds = {0ULL, 42ULL, (1ULL << 63) + 5};
  const std::vector<std::uint64_t> bounds = {1, 2, 3, 7, 1000, (1ULL << 63) + 1, ~0ULL, 0xC000000000000001ULL};
  const std::size_t draws = 6;
  const std::size_t shuffled = 25;
  nlohmann::json cases = nlohmann::json::array();
  for (const std::uint64_t seed : seeds) {
    cases.push_back({{"seed", seed}, {"draws", draws}, {"bounds", bounds}, {"shuffle", shuffled}});
  }
  const auto expected = offlinetest::reference("lcg", cases.dump());
  const std::size_t perSeed = draws + bounds.size() + shuffled;
  ASSERT_EQ(expected.size(), 2 * perSeed * seeds.size());
  for (std::size_t s = 0; s < seeds.size(); ++s) {
    std::vector<std::uint64_t> theirs;
    for (std::size_t i = 0; i < perSeed; ++i) {
      theirs.push_back(joined(expected[2 * (s * perSeed + i)], expected[2 * (s * perSeed + i) + 1]));
    }
    KMeansClustering::SeededRNG rng{seeds[s]};
    std::vector<std::uint64_t> ours;
    for (std::size_t i = 0; i < draws; ++i) ours.push_back(rng.next());
    for (const auto bound : bounds) ours.push_back(rng.uniform(bound));
    const auto order = shuffleOrder(shuffled, seeds[s]);
    ours.insert(ours.end(), order.begin(), order.end());
    EXPECT_EQ(ours, theirs) << "seed " << seeds[s];
  }
}

TEST(KMeansClusteringTest, SmallInputsHaveFixedResults) {
  const Rows three = {{3, 4}, {0, 2}, {1, 0}};
  struct Case {
    const char* name;
    Rows embeddings;
    std::int64_t clusters;
    Labels labels;
    Rows centroids;
  };
  const std::vector<Case> cases = {
      {"no embeddings", {}, 2, {}, {}},
      {"no dimensions", {{}, {}}, 1, {0, 0}, {}},
      {"no clusters", three, 0, {0, 0, 0}, {}},
      {"negative clusters", three, -3, {0, 0, 0}, {}},
      {"as many clusters as embeddings", three, 3, {0, 1, 2}, three},
      {"more clusters than embeddings", three, 5, {0, 1, 2}, three},
  };
  for (const auto& c : cases) {
    const auto result = KMeansClustering::clusterWithCentroids(c.embeddings, c.clusters, 100, 7);
    EXPECT_EQ(result.clusters, c.labels) << c.name;
    EXPECT_EQ(result.centroids, c.centroids) << c.name;
  }
}

TEST(KMeansClusteringTest, NoIterationReturnsTheShuffledUnitRows) {
  const Rows rows = {{3, 4}, {0, 2}, {1, 0}, {0, -5}};
  const auto result = KMeansClustering::clusterWithCentroids(rows, 2, 0, 42);
  EXPECT_EQ(result.clusters, (Labels{0, 0, 0, 0}));
  const auto order = shuffleOrder(4, 42);
  const Rows units = unit(rows);
  ASSERT_EQ(result.centroids.size(), 2u);
  EXPECT_EQ(result.centroids[0], units[order[0]]);
  EXPECT_EQ(result.centroids[1], units[order[1]]);
}

TEST(KMeansClusteringTest, SameSeedSameResultAndTheBestOfSeveralSeedsIsKept) {
  const Rows rows = blobs(40, 5, 4, 0.9, 21);
  const auto first = KMeansClustering::clusterWithCentroids(rows, 4, 100, 3);
  const auto second = KMeansClustering::clusterWithCentroids(rows, 4, 100, 3);
  EXPECT_EQ(first.clusters, second.clusters);
  EXPECT_EQ(first.centroids, second.centroids);

  // Seeds 10 .. 19: the kept run is the first with the least inertia.
  double best = std::numeric_limits<double>::max();
  KMeansClustering::Result expected;
  std::set<double> inertias;
  for (std::uint64_t seed = 10; seed < 20; ++seed) {
    auto run = KMeansClustering::clusterWithCentroids(rows, 4, 100, seed);
    const double inertia = KMeansClustering::inertia(rows, run);
    inertias.insert(inertia);
    if (inertia < best) {
      best = inertia;
      expected = run;
    }
  }
  ASSERT_GE(inertias.size(), 2u) << "every seed found the same partition; the choice is untested";
  const auto kept = KMeansClustering::clusterWithCentroidsNInit(rows, 4, 100, 10, 10);
  EXPECT_EQ(kept.clusters, expected.clusters);
  EXPECT_EQ(kept.centroids, expected.centroids);
  // One initialisation, or as many clusters as rows: a single run with the base seed.
  EXPECT_EQ(KMeansClustering::clusterWithCentroidsNInit(rows, 4, 100, 1, 13).clusters,
            KMeansClustering::clusterWithCentroids(rows, 4, 100, 13).clusters);
}

TEST(KMeansClusteringTest, FirstAssignmentAllInClusterZeroStopsAtOnce) {
  // Three rows share one direction: when the shuffle starts from two of them, the two centroids
  // coincide, every row goes to the first (ties go to the lower index), the labels equal the
  // all-zero start and the initial centroids come back unchanged (no update ran). Otherwise a
  // second assignment is needed and the centroids are means.
  const Rows rows = {{1, 0}, {2, 0}, {3, 0}, {0, 1}};
  std::set<bool> seen;
  for (std::uint64_t seed = 0; seed < 40; ++seed) {
    const auto start = KMeansClustering::clusterWithCentroids(rows, 2, 0, seed);
    const auto run = KMeansClustering::clusterWithCentroids(rows, 2, 100, seed);
    const bool coincide = start.centroids[0] == start.centroids[1];
    seen.insert(coincide);
    if (coincide) {
      EXPECT_EQ(run.clusters, (Labels{0, 0, 0, 0})) << "seed " << seed;
      EXPECT_EQ(run.centroids, start.centroids) << "seed " << seed;
    } else {
      EXPECT_EQ(run.clusters[0], run.clusters[1]) << "seed " << seed;
      EXPECT_NE(run.clusters[0], run.clusters[3]) << "seed " << seed;
    }
  }
  EXPECT_EQ(seen.size(), 2u) << "the seeds did not cover both starts";
}

TEST(KMeansClusteringTest, AnEmptyClusterIsReseededFromTheNextDraw) {
  // Rows 0 and 1 coincide: when both start as centroids, the second gets no row (ties go to the
  // lower index) and the update replaces it by the row of the generator's next uniform draw, the
  // one after the shuffle's n - 1 draws.
  const Rows rows = {{1, 0}, {1, 0}, {0, 1}, {0, -1}, {-1, 0.2}};
  const std::size_t n = rows.size();
  std::size_t reseeded = 0;
  for (std::uint64_t seed = 0; seed < 60; ++seed) {
    const auto start = KMeansClustering::clusterWithCentroids(rows, 3, 0, seed);
    const auto once = KMeansClustering::clusterWithCentroids(rows, 3, 1, seed);
    KMeansClustering::SeededRNG rng{seed};
    for (std::size_t i = 0; i + 1 < n; ++i) rng.uniform(n - i);
    std::vector<std::size_t> members(3, 0);
    for (const auto label : once.clusters) ++members[static_cast<std::size_t>(label)];
    if (once.clusters == Labels(n, 0)) continue;  // stopped before any update
    for (std::size_t c = 0; c < 3; ++c) {
      if (members[c] != 0) continue;
      EXPECT_EQ(once.centroids[c], unit(rows)[rng.uniform(n)]) << "seed " << seed << " centroid " << c;
      ++reseeded;
    }
    EXPECT_EQ(start.centroids.size(), 3u);
  }
  EXPECT_GE(reseeded, 3u) << "too few seeds left a cluster empty";
}

TEST(KMeansPeerTest, LloydIterationsMatchSklearn) {
  struct Shape {
    std::size_t n;
    std::size_t dimension;
    std::size_t groups;
    std::int64_t clusters;
  };
  const std::vector<Shape> shapes = {{30, 4, 3, 3}, {90, 16, 5, 5}, {200, 8, 6, 4}, {120, 32, 4, 6}};
  nlohmann::json cases = nlohmann::json::array();
  std::vector<KMeansClustering::Result> ours;
  for (std::size_t s = 0; s < shapes.size(); ++s) {
    const Rows rows = blobs(shapes[s].n, shapes[s].dimension, shapes[s].groups, 0.6, 40 + static_cast<unsigned>(s));
    const std::uint64_t seed = 5 + s;
    const auto start = KMeansClustering::clusterWithCentroids(rows, shapes[s].clusters, 0, seed);
    ours.push_back(KMeansClustering::clusterWithCentroids(rows, shapes[s].clusters, 100, seed));
    cases.push_back({{"data", unit(rows)}, {"init", start.centroids}, {"maxIterations", 100}});
  }
  const auto expected = offlinetest::reference("kmeans", cases.dump());
  std::size_t offset = 0;
  for (std::size_t s = 0; s < shapes.size(); ++s) {
    const auto& result = ours[s];
    for (std::size_t i = 0; i < shapes[s].n; ++i) {
      EXPECT_EQ(result.clusters[i], static_cast<std::int64_t>(expected[offset + i])) << "shape " << s << " row " << i;
    }
    offset += shapes[s].n;
    for (const auto& centroid : result.centroids) {
      for (const double value : centroid) EXPECT_NEAR(value, expected[offset++], 1e-9) << "shape " << s;
    }
  }
  EXPECT_EQ(offset, expected.size());
}

}  // namespace
