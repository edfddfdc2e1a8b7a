// Centroid-linkage clustering: the linkage routine's statuses, tie rules and inversions, the cut
// of the dendrogram and the numbering of clusters, the threshold clamp, and merge heights,
// memberships and cut partitions against scipy's centroid linkage.
#include "speech/diarization/AHCClustering.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <stdexcept>

#include "speech/diarization/CentroidLinkage.hpp"
#include "tests/speech/diarization/OfflineTestSupport.hpp"
#include "tests/support/RecordingLog.hpp"

namespace {

using namespace vocastrand::diarization;
using Rows = std::vector<std::vector<double>>;
using Labels = std::vector<std::int64_t>;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

std::vector<double> flat(const Rows& rows) {
  std::vector<double> values;
  for (const auto& row : rows) values.insert(values.end(), row.begin(), row.end());
  return values;
}

// The dendrogram of `rows` as they are (no normalisation); fails the test on a non-zero status.
std::vector<double> linkage(const Rows& rows) {
  const auto data = flat(rows);
  std::vector<double> output(4 * rows.size() - 4, -1.0);
  const auto status =
      fastcluster_compute_centroid_linkage(data.data(), rows.size(), rows[0].size(), output.data(), output.size());
  EXPECT_EQ(status, 0u);
  return output;
}

TEST(AhcClusteringTest, LinkageStatuses) {
  double data[4] = {0.0, 1.0, NaN, 2.0};
  double output[8] = {};
  const std::size_t big = std::size_t{1} << 31;
  struct Case {
    const char* name;
    const double* data;
    std::size_t n;
    std::size_t dimension;
    double* output;
    std::size_t capacity;
    std::uint32_t status;
  };
  const std::vector<Case> cases = {
      {"null data", nullptr, 2, 1, output, 8, 1},
      {"null output", data, 2, 1, nullptr, 8, 1},
      {"no points", data, 0, 0, output, 0, 0},
      {"no dimensions", data, 2, 0, output, 8, 1},
      {"n of 2^31", data, big, 1, output, 0, 2},
      {"dimension of 2^31", data, 2, big, output, 0, 2},
      {"(n - 1) x dimension beyond 32 bits", data, 65537, 32768, output, 0, 2},
      {"output too small", data, 3, 1, output, 7, 3},
      {"one point", data, 1, 1, output, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fastcluster_compute_centroid_linkage(c.data, c.n, c.dimension, c.output, c.capacity), c.status) << c.name;
  }
  // The largest centroid store that still fits: (n - 1) x dimension = 2^31 - 1 passes the size
  // checks and stops at the capacity check.
  EXPECT_EQ(fastcluster_compute_centroid_linkage(data, 2, big - 1, output, 0), 3u);
  std::vector<double> nanOutput(12, 0.0);
  EXPECT_EQ(fastcluster_compute_centroid_linkage(data, 4, 1, nanOutput.data(), nanOutput.size()), 5u);
  // One point writes nothing.
  output[0] = 99.0;
  EXPECT_EQ(fastcluster_compute_centroid_linkage(data, 1, 1, output, 8), 0u);
  EXPECT_EQ(output[0], 99.0);
}

TEST(AhcClusteringTest, TwoPointsMakeOneRow) {
  EXPECT_EQ(linkage({{0.0, 0.0}, {3.0, 4.0}}), (std::vector<double>{0, 1, 5.0, 2}));
}

TEST(AhcClusteringTest, EqualDistancesFollowTheTieRules) {
  // A unit square: every side is 1. The lower id becomes the neighbour and equal heap values never
  // move up, so the bottom side merges first, then the top, then the two centroids.
  EXPECT_EQ(linkage({{0, 0}, {1, 0}, {0, 1}, {1, 1}}), (std::vector<double>{0, 1, 1.0, 2, 2, 3, 1.0, 2, 4, 5, 1.0, 4}));
}

TEST(AhcClusteringTest, InversionsKeepMergeOrder) {
  // A and B merge at 2; their centroid (1, 0) lies 1.8 from C, below the first merge.
  const auto dendrogram = linkage({{0, 0}, {2, 0}, {1, 1.8}});
  EXPECT_EQ(dendrogram[0], 0);
  EXPECT_EQ(dendrogram[1], 1);
  EXPECT_DOUBLE_EQ(dendrogram[2], 2.0);
  EXPECT_EQ(dendrogram[4], 2);
  EXPECT_EQ(dendrogram[5], 3);
  EXPECT_DOUBLE_EQ(dendrogram[6], 1.8);
  EXPECT_EQ(dendrogram[7], 3);

  // The highest node on each path decides: the root (1.8) at or below 1.9 holds the inner merge
  // at 2.0 together; at 1.7 the walk goes down, right child first.
  EXPECT_EQ(AHCClustering::assignmentsFromDendrogram(dendrogram, 3, 1.9), (Labels{0, 0, 0}));
  EXPECT_EQ(AHCClustering::assignmentsFromDendrogram(dendrogram, 3, 1.7), (Labels{1, 0, 2}));
  EXPECT_EQ(AHCClustering::assignmentsFromDendrogram(dendrogram, 3, 1.8), (Labels{0, 0, 0}));
  EXPECT_EQ(AHCClustering::assignmentsFromDendrogram({}, 0, 1.0), Labels{});
  EXPECT_EQ(AHCClustering::assignmentsFromDendrogram({}, 1, 1.0), Labels{0});
}

TEST(AhcClusteringTest, ClustersAreNumberedByFirstAppearance) {
  EXPECT_EQ(AHCClustering::remapClusterIds({5, 2, 5, 2}), (Labels{0, 1, 0, 1}));
  EXPECT_EQ(AHCClustering::remapClusterIds({7, 7, 0, 3, 0}), (Labels{0, 0, 1, 2, 1}));
  // Clusters {1, 3} and {0, 2} as the dendrogram finds them.
  const AHCClustering ahc;
  EXPECT_EQ(ahc.cluster({{1, 0}, {0, 1}, {0.99, 0.141}, {0.141, 0.99}}, 0.5), (Labels{0, 1, 0, 1}));
}

TEST(AhcClusteringTest, ClusterEdgeCases) {
  const AHCClustering ahc;
  struct Case {
    const char* name;
    Rows embeddings;
    double threshold;
    Labels expected;
  };
  const std::vector<Case> cases = {
      {"no embeddings", {}, 0.6, {}},
      {"no dimensions", {{}, {}, {}}, 0.6, {0, 0, 0}},
      {"one embedding", {{0.3, 0.4}}, 0.6, {0}},
      {"two close", {{1, 0}, {0.98, 0.199}}, 0.6, {0, 0}},
      {"two apart", {{1, 0}, {0, 1}}, 0.6, {0, 1}},
      {"multiples join at threshold 0", {{1, 2}, {4, 8}, {2, 1}}, 0.0, {0, 0, 1}},
      {"multiples join", {{1, 2}, {3, 6}, {2, -1}}, 0.6, {0, 0, 1}},
      {"zero vector is 1 from unit vectors", {{0, 0}, {0, 5}}, 0.99, {0, 1}},
      {"zero vector joins at 1", {{0, 0}, {0, 5}}, 1.0, {0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(ahc.cluster(c.embeddings, c.threshold), c.expected) << c.name;
  EXPECT_THROW(ahc.cluster({{1, 0}, {1, 0, 0}}, 0.6), std::invalid_argument);
}

TEST(AhcClusteringTest, ThresholdIsClampedWithAWarning) {
  const Rows embeddings = {{1, 0}, {0, 1}, {-1, 0}, {1, 2}, {2, 2}};
  const AHCClustering ahc;
  struct Case {
    double threshold;
    double behavesLike;
    const char* warning;
  };
  const std::vector<Case> cases = {
      {5.0, 2.0, "Clustering threshold 5.0 outside [0, 2]; clamping"},
      {-1.0, 0.0, "Clustering threshold -1.0 outside [0, 2]; clamping"},
      {NaN, 0.0, "Clustering threshold is NaN; disabling AHC merging"},
  };
  for (const auto& c : cases) {
    testsupport::RecordingLog log;
    EXPECT_EQ(ahc.cluster(embeddings, c.threshold), ahc.cluster(embeddings, c.behavesLike)) << c.warning;
    EXPECT_EQ(log.messages("OfflineAHC"), std::vector<std::string>{c.warning});
  }
  EXPECT_EQ(ahc.cluster(embeddings, 5.0), (Labels{0, 0, 0, 0, 0}));
  EXPECT_EQ(ahc.cluster(embeddings, NaN), (Labels{0, 1, 2, 3, 4}));
}

TEST(AhcClusteringTest, LinkageFailureGivesEveryEmbeddingItsOwnCluster) {
  testsupport::RecordingLog log;
  const AHCClustering ahc;
  EXPECT_EQ(ahc.cluster({{1, 0}, {NaN, 1}, {1, 0.01}}, 2.0), (Labels{0, 1, 2}));
  EXPECT_EQ(log.messages("OfflineAHC"), std::vector<std::string>{"fastcluster failed with status 5"});
}

Rows randomUnitRows(std::size_t n, std::size_t dimension, unsigned seed) {
  std::mt19937 random(seed);
  std::normal_distribution<double> normal;
  Rows rows(n, std::vector<double>(dimension));
  for (auto& row : rows) {
    double squares = 0;
    for (auto& value : row) {
      value = normal(random);
      squares += value * value;
    }
    for (auto& value : row) value /= std::sqrt(squares);
  }
  return rows;
}

// The points under each node, by node id.
std::vector<std::set<std::int64_t>> memberships(const std::vector<double>& dendrogram, std::size_t n) {
  std::vector<std::set<std::int64_t>> members(2 * n - 1);
  for (std::size_t i = 0; i < n; ++i) members[i] = {static_cast<std::int64_t>(i)};
  for (std::size_t k = 0; k + 1 < n; ++k) {
    for (const int column : {0, 1}) {
      const auto& child = members[static_cast<std::size_t>(dendrogram[4 * k + static_cast<std::size_t>(column)])];
      members[n + k].insert(child.begin(), child.end());
    }
  }
  return members;
}

TEST(AhcPeerTest, MergeHeightsAndMembershipsMatchScipy) {
  struct Shape {
    std::size_t n;
    std::size_t dimension;
  };
  const std::vector<Shape> shapes = {{2, 3}, {3, 2}, {17, 4}, {80, 16}, {150, 8}};
  nlohmann::json cases = nlohmann::json::array();
  std::vector<std::vector<double>> ours;
  for (std::size_t s = 0; s < shapes.size(); ++s) {
    const auto rows = randomUnitRows(shapes[s].n, shapes[s].dimension, 100 + static_cast<unsigned>(s));
    ours.push_back(linkage(rows));
    cases.push_back({{"data", rows}});
  }
  const auto expected = offlinetest::reference("linkage", cases.dump());
  std::size_t offset = 0;
  for (std::size_t s = 0; s < shapes.size(); ++s) {
    const std::size_t n = shapes[s].n;
    const std::vector<double> theirs(expected.begin() + static_cast<std::ptrdiff_t>(offset),
                                     expected.begin() + static_cast<std::ptrdiff_t>(offset + 4 * (n - 1)));
    offset += 4 * (n - 1);
    const auto ourMembers = memberships(ours[s], n);
    const auto theirMembers = memberships(theirs, n);
    for (std::size_t k = 0; k + 1 < n; ++k) {
      EXPECT_NEAR(ours[s][4 * k + 2], theirs[4 * k + 2], 1e-9) << "n " << n << " row " << k;
      EXPECT_EQ(ours[s][4 * k + 3], theirs[4 * k + 3]) << "n " << n << " row " << k;
      EXPECT_EQ(ourMembers[n + k], theirMembers[n + k]) << "n " << n << " row " << k;
    }
  }
  EXPECT_EQ(offset, expected.size());
}

// Whether cutting at `threshold` is the same under both rules: no node at or below the threshold
// holds a node above it (an inversion across the cut).
bool noInversionAcross(const std::vector<double>& dendrogram, std::size_t n, double threshold) {
  for (std::size_t k = 0; k + 1 < n; ++k) {
    if (dendrogram[4 * k + 2] > threshold) continue;
    for (const int column : {0, 1}) {
      const auto child = static_cast<std::size_t>(dendrogram[4 * k + static_cast<std::size_t>(column)]);
      if (child >= n && dendrogram[4 * (child - n) + 2] > threshold) return false;
    }
  }
  return true;
}

TEST(AhcPeerTest, CutPartitionsMatchScipyFcluster) {
  // Rows in three loose groups, so that the cuts fall between groups as well as inside them.
  std::mt19937 random(5);
  std::normal_distribution<double> normal;
  const auto centres = randomUnitRows(3, 6, 9);
  Rows rows;
  for (std::size_t i = 0; i < 60; ++i) {
    std::vector<double> row = centres[i % 3];
    for (auto& value : row) value += 0.35 * normal(random);
    rows.push_back(row);
  }
  Rows unitRows = rows;
  for (auto& row : unitRows) {
    double squares = 0;
    for (double value : row) squares += value * value;
    for (auto& value : row) value /= std::sqrt(squares);
  }
  const auto dendrogram = linkage(unitRows);
  std::vector<double> thresholds;
  for (double t = 0.05; t < 1.6; t += 0.05) {
    if (noInversionAcross(dendrogram, rows.size(), t)) thresholds.push_back(t);
  }
  ASSERT_GE(thresholds.size(), 5u) << "too few thresholds free of inversions to compare";
  const auto expected =
      offlinetest::reference("fcluster", nlohmann::json{{"data", rows}, {"thresholds", thresholds}}.dump());
  ASSERT_EQ(expected.size(), thresholds.size() * rows.size());
  const AHCClustering ahc;
  for (std::size_t t = 0; t < thresholds.size(); ++t) {
    Labels theirs;
    for (std::size_t i = 0; i < rows.size(); ++i)
      theirs.push_back(static_cast<std::int64_t>(expected[t * rows.size() + i]));
    EXPECT_EQ(ahc.cluster(rows, thresholds[t]), AHCClustering::remapClusterIds(theirs))
        << "threshold " << thresholds[t];
  }
}

}  // namespace
