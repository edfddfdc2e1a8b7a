/*
 * Pins down what the diarizer's plain records compute from their constructor arguments, the
 * default chunked configuration, and the float vector helpers. The tests share no state: each
 * builds its own objects and reads the derived values back, so they can run in any order. Values
 * are compared exactly where no rounding is expected, and with a tolerance where a division,
 * square root or logarithm comes in.
 */
#include "speech/diarization/DiarizationRecords.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace vocastrand::diarization;

TEST(DiarizationRecordsTest, TimingsDeriveTheirTotalsSharesAndSlowestStage) {
  const PipelineTimings timings(1, 2, 3, 4, 5, 6);
  // 12 is 3 + 4 + 5, the third to fifth stages, while the processing total of 21 adds up all six.
  EXPECT_EQ(timings.totalInferenceSeconds, 12.0);
  EXPECT_EQ(timings.totalProcessingSeconds, 21.0);
  const auto shares = timings.stagePercentages();
  ASSERT_EQ(shares.size(), 6u);
  double sum = 0;
  for (const auto& [name, share] : shares) sum += share;
  EXPECT_NEAR(sum, 100.0, 1e-9);
  // The fourth argument is the embedding stage: 100 * 4 / 21, about 19.05 percent.
  EXPECT_NEAR(shares.at("Embedding Extraction"), 400.0 / 21.0, 1e-12);
  EXPECT_EQ(timings.bottleneckStage(), "Post Processing");

  // With a total of zero no share can be formed, so the map is empty instead of holding NaN. The
  // slowest stage still has an answer, since a six-way tie goes to the first.
  const PipelineTimings idle(0, 0, 0, 0, 0, 0);
  EXPECT_TRUE(idle.stagePercentages().empty());
  EXPECT_EQ(idle.bottleneckStage(), "Model Compilation");
  EXPECT_EQ(PipelineTimings(0, 3, 1, 3, 0, 2).bottleneckStage(), "Audio Loading");  // ties: the earlier stage
  // One NaN stage makes the total NaN, which is treated like a zero total.
  EXPECT_TRUE(PipelineTimings(1, std::nan(""), 0, 0, 0, 0).stagePercentages().empty());
}

TEST(DiarizationRecordsTest, EverySegmentGetsItsOwnId) {
  const TimedSpeakerSegment a("S1", {0.5F}, 1.0F, 3.5F, 0.9F);
  const TimedSpeakerSegment b("S1", {0.5F}, 1.0F, 3.5F, 0.9F);
  EXPECT_NE(a.id, b.id);
  EXPECT_EQ(a.id.size(), 36u);
  EXPECT_EQ(a.durationSeconds(), 2.5F);
  // An end before the start gives a negative duration; it is not clamped to zero.
  EXPECT_EQ(TimedSpeakerSegment("S2", {}, 4.0F, 3.0F, 0).durationSeconds(), -1.0F);
}

TEST(DiarizationRecordsTest, ChunkedDefaultsAreTheDocumentedOnes) {
  const DiarizerConfig config = DiarizerConfig::defaultConfig;
  EXPECT_EQ(config.clusteringThreshold, 0.7F);
  EXPECT_EQ(config.minSpeechDuration, 1.0F);
  EXPECT_EQ(config.minEmbeddingUpdateDuration, 2.0F);
  EXPECT_EQ(config.minSilenceGap, 0.5F);
  EXPECT_EQ(config.numClusters, -1);
  EXPECT_EQ(config.minActiveFramesCount, 10.0F);
  EXPECT_FALSE(config.debugMode);
  EXPECT_EQ(config.chunkDuration, 10.0F);
  EXPECT_EQ(config.chunkOverlap, 0.0F);
  EXPECT_FALSE(config.exposeChunkEmbeddings);
}

TEST(DiarizationRecordsTest, VectorHelpers) {
  // The norm of (3, 4) is 5, hence 0.6 and 0.8. A zero vector has no direction and comes back
  // unchanged instead of being divided by zero.
  const std::vector<float> unit = VDSPOperations::l2Normalize(std::vector<float>{3, 4});
  ASSERT_EQ(unit.size(), 2u);
  EXPECT_FLOAT_EQ(unit[0], 0.6F);
  EXPECT_FLOAT_EQ(unit[1], 0.8F);
  EXPECT_EQ(VDSPOperations::l2Normalize(std::vector<float>{0, 0}), (std::vector<float>{0, 0}));
  EXPECT_TRUE(VDSPOperations::l2Normalize(std::vector<float>{}).empty());

  // An empty sum is 0, and its logarithm is minus infinity.
  EXPECT_EQ(VDSPOperations::logSumExp(std::vector<float>{}), -std::numeric_limits<float>::infinity());
  EXPECT_EQ(VDSPOperations::logSumExp(std::vector<float>{-3.25F}), -3.25F);
  EXPECT_FLOAT_EQ(VDSPOperations::logSumExp(std::vector<float>{0, 0}), std::log(2.0F));
  // Large values do not overflow: the maximum is taken out first.
  EXPECT_FLOAT_EQ(VDSPOperations::logSumExp(std::vector<float>{1000, 1000}), 1000.0F + std::log(2.0F));
}

}  // namespace
