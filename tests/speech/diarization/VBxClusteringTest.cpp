// VBx refinement: the smoothed warm start, warm-start labels with gaps, a single cluster, the
// iteration and convergence rules, degenerate input, the speaker-count limits, and whole runs
// against a NumPy port of the model.
#include "speech/diarization/VBxClustering.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <random>

#include "speech/asr/ASRError.hpp"
#include "speech/diarization/KMeansClustering.hpp"
#include "tests/speech/diarization/OfflineTestSupport.hpp"
#include "tests/support/RecordingLog.hpp"
#include "tests/support/Thrown.hpp"

namespace {

using namespace vocastrand;
using namespace vocastrand::diarization;
using Rows = std::vector<std::vector<double>>;
using Labels = std::vector<std::int64_t>;

// Drives the refinement with small hand-made or seeded inputs and checks its soft assignments,
// priors, bound values and hard labels. Warm-start labels become columns of gamma, the iterations
// refine them, and a separate constraint step may replace the hard labels with a k-means result
// when the speaker count is out of bounds. Runs with zero iterations expose the starting state by
// itself, and the last test compares whole runs with an outside reference. This helper sets only
// the iteration cap, the tolerance and psi; the other settings keep their defaults.
VBxClustering vbx(std::int64_t maxIterations, std::vector<double> psi, double tolerance = 1e-4) {
  OfflineDiarizerConfig config;
  config.vbx.maxIterations = maxIterations;
  config.vbx.convergenceTolerance = tolerance;
  return VBxClustering(config, PLDATransform(nullptr, std::move(psi)));
}

// Fixed seeds make the rows repeat from run to run, so a test can hand the same rows to two
// computations and compare the results exactly. Cases that need unrelated data have to use
// different seeds.
Rows randomRows(std::size_t rows, std::size_t dimension, unsigned seed, double scale = 1.0) {
  std::mt19937 random(seed);
  std::normal_distribution<double> normal;
  Rows values(rows, std::vector<double>(dimension));
  for (auto& row : values) {
    for (auto& value : row) value = scale * normal(random);
  }
  return values;
}

TEST(VBxClusteringTest, NoIterationGivesTheSmoothedWarmStart) {
  const auto output = vbx(0, {1.0, 1.0}).refine({{0.1, 0.2}, {0.3, -0.1}, {0.0, 0.5}}, {0, 1, 0});
  const double high = 1.0 / (1.0 + std::exp(-7.0));  // softmax(7 * [1, 0])
  ASSERT_EQ(output.gamma.size(), 3u);
  // exp(-7) is about 0.000912, so the labelled column gets 1 / 1.000912 = 0.99909 and the other
  // the rest.
  EXPECT_NEAR(output.gamma[0][0], 0.99909, 5e-6);
  EXPECT_NEAR(output.gamma[0][1], 0.00091, 5e-6);
  EXPECT_NEAR(output.gamma[0][0], high, 1e-15);
  EXPECT_NEAR(output.gamma[1][1], high, 1e-15);
  // The starting priors are uniform: two of the three rows carry label 0, yet both clusters get
  // 0.5.
  EXPECT_EQ(output.pi, (std::vector<double>{0.5, 0.5}));
  EXPECT_TRUE(output.elbos.empty());
  EXPECT_EQ(output.hardClusters, (std::vector<Labels>{{0, 1, 0}}));
  EXPECT_EQ(output.numClusters, 2);
  // Refinement itself leaves the centroids empty; the constraint step fills them when it
  // re-clusters.
  EXPECT_TRUE(output.centroids.empty());
  EXPECT_FALSE(output.wasAdjusted);
  EXPECT_FALSE(output.originalClusterCount.has_value());
}

TEST(VBxClusteringTest, WarmStartLabelsTakeTheColumnOfTheirRank) {
  struct Case {
    Labels labels;
    std::int64_t clusters;
    Labels columns;
  };
  // The distinct labels are sorted and each takes its position as column. For {4, 2, 9, 2} the
  // order is 2, 4, 9, so 4 goes to column 1, 2 to column 0 and 9 to column 2.
  const std::vector<Case> cases = {
      {{0, 5, 5, 0}, 2, {0, 1, 1, 0}},
      {{0, 3, 5, 3}, 3, {0, 1, 2, 1}},  // 3 and 5 stay apart
      {{4, 2, 9, 2}, 3, {1, 0, 2, 0}},
  };
  const auto rows = randomRows(4, 3, 1);
  for (const auto& c : cases) {
    // Without iterations the hard labels are simply the warm start, which makes the column mapping
    // visible.
    const auto output = vbx(0, {1, 1, 1}).refine(rows, c.labels);
    EXPECT_EQ(output.numClusters, c.clusters);
    EXPECT_EQ(output.hardClusters, std::vector<Labels>{c.columns});
  }
}

TEST(VBxClusteringTest, OneWarmStartClusterStaysOne) {
  const auto rows = randomRows(6, 4, 2);
  const auto output = vbx(20, {0.5, 1.0, 2.0, 3.0}).refine(rows, Labels(6, 0));
  EXPECT_EQ(output.numClusters, 1);
  EXPECT_EQ(output.pi, std::vector<double>{1.0});
  // With a single column each row must normalise to exactly 1, however many iterations run.
  for (const auto& row : output.gamma) EXPECT_EQ(row, std::vector<double>{1.0});
  EXPECT_EQ(output.hardClusters, std::vector<Labels>{Labels(6, 0)});
  EXPECT_GE(output.elbos.size(), 2u);

  // A minimum of two speakers re-clusters with k-means.
  testsupport::RecordingLog log;
  const auto adjusted = VBxClustering::applyConstraints(output, rows, SpeakerCountConstraints{std::nullopt, 2, 4});
  EXPECT_TRUE(adjusted.wasAdjusted);
  EXPECT_EQ(adjusted.numClusters, 2);
  EXPECT_EQ(adjusted.originalClusterCount, 1);
  // The same rows and arguments as the constraint step is expected to use; the exact comparison
  // below relies on the clustering giving the same result each time.
  const auto expected = KMeansClustering::clusterWithCentroidsNInit(rows, 2, 100, 10, 0);
  EXPECT_EQ(adjusted.hardClusters, std::vector<Labels>{expected.clusters});
  EXPECT_EQ(adjusted.centroids, expected.centroids);
  // Only the hard labels, centroids and count are replaced. Gamma and the priors still describe
  // the single refined cluster, so their column count no longer matches numClusters after an
  // adjustment.
  EXPECT_EQ(adjusted.gamma, output.gamma);
  EXPECT_EQ(adjusted.pi, output.pi);
  EXPECT_EQ(adjusted.elbos, output.elbos);
  EXPECT_EQ(log.messages("OfflineVBx"),
            std::vector<std::string>{"Speaker count 1 outside bounds [2, 4]; re-clustering to 2"});
}

TEST(VBxClusteringTest, ConvergenceIsTestedFromTheSecondIterationOn) {
  const auto rows = randomRows(10, 3, 3);
  const Labels labels = {0, 1, 0, 1, 0, 1, 0, 1, 2, 2};
  // With so large a tolerance any change counts as converged, so the run ends at the first test,
  // after two iterations. A cap of 1 ends it before any test, a tolerance of 0 lets all seven run,
  // and a negative cap runs none.
  EXPECT_EQ(vbx(5, {1, 1, 1}, 1e300).refine(rows, labels).elbos.size(), 2u);
  EXPECT_EQ(vbx(1, {1, 1, 1}, 1e300).refine(rows, labels).elbos.size(), 1u);
  EXPECT_EQ(vbx(7, {1, 1, 1}, 0.0).refine(rows, labels).elbos.size(), 7u);
  EXPECT_TRUE(vbx(-3, {1, 1, 1}).refine(rows, labels).elbos.empty());
}

TEST(VBxClusteringTest, EqualResponsibilitiesGoToTheLowerColumn) {
  // The third row has no warm-start label: it starts uniform.
  const auto output = vbx(0, {1, 1}).refine({{1, 0}, {0, 1}, {1, 1}}, {1, 0});
  EXPECT_EQ(output.gamma[2], (std::vector<double>{0.5, 0.5}));
  // The first two rows follow labels 1 and 0; the third is split evenly, and the tie goes to
  // column 0.
  EXPECT_EQ(output.hardClusters, (std::vector<Labels>{{1, 0, 0}}));
}

TEST(VBxClusteringTest, PsiOfAnotherLengthFallsBackToIdentity) {
  const auto rows = randomRows(12, 3, 4);
  const Labels labels = {0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2};
  testsupport::RecordingLog log;
  // Psi has two values for three feature dimensions. It is replaced as a whole, not padded, so the
  // result must equal a run with three ones bit for bit.
  const auto fallback = vbx(10, {2.0, 3.0}).refine(rows, labels);
  const auto identity = vbx(10, {1.0, 1.0, 1.0}).refine(rows, labels);
  EXPECT_EQ(fallback.gamma, identity.gamma);
  EXPECT_EQ(fallback.elbos, identity.elbos);
  EXPECT_TRUE(
      log.mentions("OfflineVBx", "PLDA psi dimension (2) mismatches rho dimension (3); falling back to identity"));
}

TEST(VBxClusteringTest, EmptyInputGivesTheEmptyOutput) {
  testsupport::RecordingLog log;
  // Two kinds of empty input: no rows at all, and rows without values, where the labels still have
  // entries.
  for (const Rows& rows : {Rows{}, Rows{{}, {}}}) {
    const auto output = vbx(20, {}).refine(rows, {0, 1});
    EXPECT_TRUE(output.gamma.empty());
    EXPECT_TRUE(output.pi.empty());
    EXPECT_TRUE(output.hardClusters.empty());
    EXPECT_EQ(output.numClusters, 0);
    EXPECT_FALSE(output.wasAdjusted);
  }
  // The log spans both runs but holds one message, so only one of the two kinds is reported.
  EXPECT_EQ(log.messages("OfflineVBx"), std::vector<std::string>{"VBx received empty feature vectors"});
  // Rows of unequal length are an error by the caller, not an empty input, and throw.
  EXPECT_THROW(vbx(20, {1, 1}).refine({{1, 2}, {3}}, {0, 1}), std::invalid_argument);
}

TEST(VBxClusteringTest, SizesBeyondThirtyTwoBitsAreRefused) {
  // 2^31 is one more than the largest signed 32-bit value, 2147483647; the last check shows that
  // this largest value still passes.
  const std::uint64_t big = std::uint64_t{1} << 31;
  struct Case {
    std::uint64_t frames, speakers, dimension;
    const char* message;
  };
  // The first row breaks all three limits and names the frames, the second breaks two and names
  // the speakers, which fixes the order of the checks.
  const std::vector<Case> cases = {
      {big, big, big, "ASR processing failed: VBx frame count exceeds supported range"},
      {10, big, big, "ASR processing failed: VBx speaker count exceeds supported range"},
      {10, 2, big, "ASR processing failed: VBx feature dimension exceeds supported range"},
  };
  for (const auto& c : cases) {
    // The check takes bare counts, so these sizes can be tested without allocating any data.
    const auto error =
        testsupport::thrownBy<asr::ASRError>([&] { VBxClustering::checkSizes(c.frames, c.speakers, c.dimension); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), asr::ASRErrorKind::processingFailed);
    EXPECT_STREQ(error->what(), c.message);
  }
  EXPECT_NO_THROW(VBxClustering::checkSizes(big - 1, big - 1, big - 1));
}

// Builds a finished output by hand, one gamma row per entry of `argmaxColumns`. Each entry must be
// below `columns`, and `pi` should have `columns` values. Here `numClusters` is the number of
// columns, which may be more than the number that win a row.
VBxOutput outputWith(std::vector<std::size_t> argmaxColumns, std::size_t columns, std::vector<double> pi) {
  VBxOutput output;
  for (const std::size_t column : argmaxColumns) {
    // The winner gets 0.9 and the others 0.01. The rows do not sum to 1, which is enough where
    // only the largest value matters.
    std::vector<double> row(columns, 0.01);
    row[column] = 0.9;
    output.gamma.push_back(row);
  }
  output.numClusters = static_cast<std::int64_t>(columns);
  output.pi = std::move(pi);
  output.hardClusters = {Labels(argmaxColumns.begin(), argmaxColumns.end())};
  output.elbos = {-3.0, -2.0};
  return output;
}

TEST(VBxClusteringTest, ApplyConstraintsCases) {
  const auto embeddings = randomRows(10, 4, 5);
  // Five positive priors keep five clusters active even when the rows pick fewer of them.
  const std::vector<double> fivePriors = {0.3, 0.3, 0.2, 0.1, 0.1};
  struct Case {
    const char* name;
    VBxOutput output;
    std::optional<SpeakerCountConstraints> constraints;
    std::optional<std::int64_t> target;  // none: unchanged
    std::int64_t original;
  };
  // Two counts matter: clusters that win a row, and clusters with a prior. With three winners
  // inside [2, 4] but five active, the target is the upper bound 4 and the recorded original is 5.
  // With one winner the lower bound 2 applies and the original is 1, even though five are active.
  const std::vector<Case> cases = {
      {"no constraints", outputWith({0, 1, 2, 0, 1, 2, 0, 1, 2, 0}, 5, fivePriors), std::nullopt, std::nullopt, 0},
      {"assigned 3 inside, active 5 above", outputWith({0, 1, 2, 0, 1, 2, 0, 1, 2, 0}, 5, fivePriors),
       SpeakerCountConstraints{std::nullopt, 2, 4}, 4, 5},
      {"assigned 1 below", outputWith(std::vector<std::size_t>(10, 3), 5, fivePriors),
       SpeakerCountConstraints{std::nullopt, 2, 4}, 2, 1},
      {"inside the bounds", outputWith({0, 1, 2, 0, 1, 2, 0, 1, 2, 0}, 3, {0.4, 0.3, 0.3}),
       SpeakerCountConstraints{std::nullopt, 2, 4}, std::nullopt, 0},
      {"exact count met", outputWith({0, 1, 0, 1, 0, 1, 0, 1, 0, 1}, 2, {0.5, 0.5}), SpeakerCountConstraints{2, 2, 2},
       std::nullopt, 0},
  };
  for (const auto& c : cases) {
    const auto result = VBxClustering::applyConstraints(c.output, embeddings, c.constraints);
    // No target means the output must pass through with its labels and count untouched.
    if (!c.target) {
      EXPECT_FALSE(result.wasAdjusted) << c.name;
      EXPECT_EQ(result.hardClusters, c.output.hardClusters) << c.name;
      EXPECT_EQ(result.numClusters, c.output.numClusters) << c.name;
      continue;
    }
    EXPECT_TRUE(result.wasAdjusted) << c.name;
    EXPECT_EQ(result.numClusters, *c.target) << c.name;
    EXPECT_EQ(result.originalClusterCount, c.original) << c.name;
    // The replacement labels come from the embeddings and the target count alone, so running
    // k-means directly must reproduce them.
    EXPECT_EQ(
        result.hardClusters,
        std::vector<Labels>{KMeansClustering::clusterWithCentroidsNInit(embeddings, *c.target, 100, 10, 0).clusters})
        << c.name;
    EXPECT_EQ(result.centroids.size(), static_cast<std::size_t>(*c.target)) << c.name;
    EXPECT_EQ(result.gamma, c.output.gamma) << c.name;
    EXPECT_EQ(result.elbos, c.output.elbos) << c.name;
  }
}

TEST(VBxPeerTest, WholeRunsMatchANumPyPort) {
  struct Shape {
    std::size_t T, D, K;
    std::int64_t maxIterations;
    double Fa, Fb;
  };
  // The shapes vary size, scaling factors and iteration cap; the third has a single cluster, and
  // the fourth allows just three iterations.
  const std::vector<Shape> shapes = {
      {40, 8, 3, 20, 0.07, 0.8}, {120, 16, 6, 20, 0.3, 17.0}, {25, 4, 1, 5, 0.07, 0.8}, {60, 12, 10, 3, 0.07, 0.8}};
  nlohmann::json cases = nlohmann::json::array();
  std::vector<VBxOutput> ours;
  for (std::size_t s = 0; s < shapes.size(); ++s) {
    const auto& shape = shapes[s];
    // Speakers around well separated means, warm-started from a noisy partition.
    const auto means = randomRows(shape.K, shape.D, 60 + static_cast<unsigned>(s), 3.0);
    // The seed bases 60, 70 and 80 keep means, noise and label draws on different random streams
    // within a shape.
    auto rows = randomRows(shape.T, shape.D, 70 + static_cast<unsigned>(s));
    Labels labels;
    std::mt19937 random(80 + static_cast<unsigned>(s));
    for (std::size_t t = 0; t < shape.T; ++t) {
      for (std::size_t d = 0; d < shape.D; ++d) rows[t][d] += means[t % shape.K][d];
      // About one label in five is drawn at random, and may still hit the right cluster; the rest
      // follow the mean that was added to the row, t modulo K.
      labels.push_back(random() % 5 == 0 ? static_cast<std::int64_t>(random() % shape.K)
                                         : static_cast<std::int64_t>(t % shape.K));
    }
    std::vector<double> phi;
    // Dimension 1 gets a zero to cover that edge; the others rise in steps, such as 0.5 for d = 0
    // and 1.24 for d = 2.
    for (std::size_t d = 0; d < shape.D; ++d) phi.push_back(d == 1 ? 0.0 : 0.5 + static_cast<double>(d) * 0.37);
    OfflineDiarizerConfig config;
    config.vbx.maxIterations = shape.maxIterations;
    config.clustering.warmStartFa = shape.Fa;
    config.clustering.warmStartFb = shape.Fb;
    ours.push_back(VBxClustering(config, PLDATransform(nullptr, phi)).refine(rows, labels));
    // The tolerance and smoothing are taken from the C++ side rather than written out again, so
    // both computations keep using the same values if one is changed.
    cases.push_back({{"X", rows},
                     {"labels", labels},
                     {"phi", phi},
                     {"Fa", shape.Fa},
                     {"Fb", shape.Fb},
                     {"maxIterations", shape.maxIterations},
                     {"epsilon", config.vbx.convergenceTolerance},
                     {"smoothing", VBxClustering::warmStartSmoothing}});
  }
  // The answer is one flat list of numbers. For each shape it holds the iteration count, then
  // gamma row by row, the priors and the bound values, and `i` walks through it without resetting.
  const auto expected = offlinetest::reference("vbx", cases.dump());
  std::size_t compared = 0;
  std::size_t i = 0;
  for (std::size_t s = 0; s < shapes.size(); ++s) {
    const auto& output = ours[s];
    // Taken from the output and not from the shape, because the cluster count follows the distinct
    // labels that were actually drawn.
    const std::size_t K = static_cast<std::size_t>(output.numClusters);
    ASSERT_LT(i, expected.size());
    ASSERT_EQ(expected[i++], static_cast<double>(output.elbos.size())) << "shape " << s << ": iterations run";
    // Checked before the loops so that they cannot read past the end. For 40 rows and 3 clusters
    // it asks for 120 + 3 values plus one per iteration.
    ASSERT_LE(i + shapes[s].T * K + K + output.elbos.size(), expected.size()) << "shape " << s;
    for (const auto& row : output.gamma) {
      for (const double value : row) EXPECT_NEAR(value, expected[i++], 1e-9) << "shape " << s << " gamma";
    }
    for (const double value : output.pi) EXPECT_NEAR(value, expected[i++], 1e-9) << "shape " << s << " pi";
    for (const double value : output.elbos) {
      // The bound can grow large, so the tolerance scales with it: a value of -5000 may differ by
      // 5e-6, while values below 1 in size keep the plain 1e-9.
      EXPECT_NEAR(value, expected[i], 1e-9 * std::max(1.0, std::fabs(expected[i]))) << "shape " << s << " elbo";
      ++i;
    }
    compared += output.elbos.size();
  }
  // Nothing may be left over; a remainder would mean the two sides disagree on the layout.
  EXPECT_EQ(i, expected.size());
  // Guards against a comparison that passes because hardly any iterations ran.
  EXPECT_GE(compared, 10u);
}

}  // namespace
