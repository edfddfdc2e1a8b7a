/*
 * Runs the steps around offline clustering on small hand-made records, so that each result can be
 * worked out by hand. Records carry a chunk, a local speaker and two vectors, and a parallel list
 * of assignments gives the cluster of each record by position. The tests follow that pairing
 * through public speaker ids, JSON export, centroid scoring, training selection, centroid
 * computation and the chunk grid. Much of the attention goes to lists of unequal length,
 * non-finite values and labels that stand for no speaker.
 */
#include "speech/diarization/OfflineClusterStage.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "speech/diarization/OfflineDiarizationError.hpp"
#include "speech/diarization/OfflineDiarizerManager.hpp"
#include "tests/support/RecordingLog.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using namespace vocastrand;
using namespace vocastrand::diarization;
namespace stage = vocastrand::diarization::OfflineClusterStage;

// Frames and times are fixed, so the export test can spell out its whole JSON text; the vectors
// are far shorter than the field names suggest, which these functions accept.
TimedEmbedding record(std::int64_t chunk, std::int64_t speaker, std::vector<float> embedding = {1.0F, 0.0F},
                      std::vector<double> rho = {0.5}) {
  TimedEmbedding r;
  r.chunkIndex = chunk;
  r.speakerIndex = speaker;
  r.startFrame = 2;
  r.endFrame = 7;
  r.frameWeights = {1.0F, 1.0F};
  r.startTime = 0.25;
  r.endTime = 1.5;
  r.embedding256 = std::move(embedding);
  r.rho128 = std::move(rho);
  return r;
}

TEST(OfflineClusterStageTest, LocalSpeakersLeftWithoutASpeakerGetNoSpeakerId) {
  // Cluster numbers count from 0 and public ids from 1, so cluster 1 becomes S2. The record
  // assigned -2 stays in the list with an empty id.
  const auto chunks = stage::buildPublicChunkEmbeddings({record(0, 0), record(0, 1), record(0, 2)}, {1, 0, -2},
                                                        AppLogger("test"));
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[0].speakerId, "S2");
  EXPECT_EQ(chunks[1].speakerId, "S1");
  EXPECT_EQ(chunks[2].speakerId, "");
  EXPECT_EQ(chunks[2].rho128, std::vector<double>{0.5});

  testsupport::RecordingLog log;
  // Lists of different length are not paired up as far as they go: the result is empty and a log
  // line gives both counts.
  EXPECT_TRUE(stage::buildPublicChunkEmbeddings({record(0, 0)}, {}, AppLogger("OfflineDiarizer")).empty());
  EXPECT_TRUE(log.mentions("OfflineDiarizer", "buildPublicChunkEmbeddings: timedEmbeddings.count (1) != "
                                              "assignments.count (0); chunkEmbeddings will be empty"));
}

TEST(OfflineClusterStageTest, ExportIsCompactJSONInKeyOrderWithMinusOnePastTheAssignments) {
  // Floats are written in their short form (0.1, not the longer decimal expansion of the float),
  // and whole values keep their fraction, as in -2.0.
  EXPECT_EQ(stage::exportJSON({record(3, 1, {0.1F, -2.0F}, {0.25, 1e-7})}, {}),
            R"([{"chunkIndex":3,"speakerIndex":1,"startFrame":2,"endFrame":7,"startTime":0.25,"endTime":1.5,)"
            R"("embedding256":[0.1,-2.0],"rho128":[0.25,1e-07],"cluster":-1}])");
  EXPECT_EQ(stage::exportJSON({}, {}), "[]");
  // JSON has no way to write NaN, so the export fails instead of producing a document that cannot
  // be read back.
  EXPECT_THROW(stage::exportJSON({record(0, 0, {std::nanf("")})}, {0}), OfflineDiarizationError);

  testsupport::TempDir dir("offline-export");
  OfflineDiarizerManager manager;
  testsupport::RecordingLog log;
  // The parent directory does not exist, so writing fails, and the success line must not have been
  // logged.
  EXPECT_THROW(manager.exportEmbeddings({record(0, 0)}, {0}, (dir / "missing" / "e.json").string()),
               OfflineDiarizationError);
  EXPECT_FALSE(log.mentions("OfflineDiarizer", "Exported"));
  // Three records with two assignments still count as three exported embeddings.
  manager.exportEmbeddings({record(0, 0), record(1, 0), record(2, 1)}, {0, 1}, (dir / "e.json").string());
  EXPECT_TRUE(log.mentions("OfflineDiarizer", "Exported 3 embeddings to " + (dir / "e.json").string()));
}

TEST(OfflineClusterStageTest, ScoresAndBestCentroids) {
  const std::vector<std::vector<double>> centroids{{2.0, 0.0}, {0.0, 3.0}, {1.0, 1.0, 1.0}};
  const auto scores = OfflineDiarizerManager::centroidScores({{1.0, 1.0}, {0.0, 0.0}}, centroids);
  ASSERT_EQ(scores.size(), 2u);
  // The score is the cosine: (1, 1)·(2, 0) / (√2 × 2) = √0.5, so the length of a centroid does not
  // matter.
  EXPECT_NEAR(scores[0][0], std::sqrt(0.5), 1e-12);
  EXPECT_NEAR(scores[0][1], std::sqrt(0.5), 1e-12);
  EXPECT_EQ(scores[0][2], 0.0);  // another length
  // A zero vector has no direction; it scores 0 everywhere rather than NaN from a division by
  // zero.
  EXPECT_EQ(scores[1], (std::vector<double>{0.0, 0.0, 0.0}));
  // Equal best scores: the lower index; no centroids: zeros; no embeddings: nothing.
  EXPECT_EQ(OfflineDiarizerManager::assignEmbeddings({{1.0, 1.0}, {0.0, 1.0}}, centroids),
            (std::vector<std::int64_t>{0, 1}));
  EXPECT_EQ(OfflineDiarizerManager::assignEmbeddings({{1.0}, {2.0}}, {}), (std::vector<std::int64_t>{0, 0}));
  EXPECT_TRUE(OfflineDiarizerManager::assignEmbeddings({}, centroids).empty());
}

TEST(OfflineClusterStageTest, TrainingSelectionCentroidsAndChunkGrid) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The record with NaN is left out, while the empty embedding stays, as it holds no non-finite
  // value.
  EXPECT_EQ(stage::selectTrainingEmbeddings({record(0, 0), record(0, 1, {nan}), record(1, 0, {})}),
            (std::vector<std::size_t>{0, 2}));
  // When no record is finite, all indices come back, so training is not left without input.
  EXPECT_EQ(stage::selectTrainingEmbeddings({record(0, 0, {nan}), record(0, 1, {1.0F, INFINITY})}),
            (std::vector<std::size_t>{0, 1}));

  const std::vector<std::vector<double>> rows{{1.0, 0.0}, {3.0, 0.0}, {0.0, 4.0}};
  // Labels 5 and 0: rows in ascending label order.
  EXPECT_EQ(stage::computeCentroidsFromClusters(rows, {5, 5, 0}),
            (std::vector<std::vector<double>>{{0.0, 4.0}, {2.0, 0.0}}));
  EXPECT_TRUE(stage::computeCentroidsFromClusters(rows, {0}).empty());
  EXPECT_EQ(stage::computeFallbackCentroids(rows), (std::vector<std::vector<double>>{{4.0 / 3.0, 4.0 / 3.0}}));

  VBxOutput vbx;
  // Centroids are means weighted by gamma: speaker 0 gets (1 × 1 + 0.5 × 3) / 1.5 = 5/3. The plain
  // mean over the labels would be 2, so the two paths can be told apart.
  vbx.gamma = {{1.0, 0.0, 0.0}, {0.5, 0.0, 0.0}, {0.0, 1.0, 0.0}};
  vbx.pi = {0.6, 0.4, 1e-8};  // the third speaker is inactive
  EXPECT_EQ(stage::computeCentroids(rows, vbx, {0, 0, 1}),
            (std::vector<std::vector<double>>{{5.0 / 3.0, 0.0}, {0.0, 4.0}}));
  // Once adjusted, the stored centroids are returned as they are, and gamma and the labels no
  // longer count.
  vbx.wasAdjusted = true;
  vbx.centroids = {{9.0, 9.0}};
  EXPECT_EQ(stage::computeCentroids(rows, vbx, {0, 0, 1}), vbx.centroids);
  EXPECT_EQ(stage::computeCentroids(rows, VBxOutput{}, {0, 0, 1}),
            (std::vector<std::vector<double>>{{2.0, 0.0}, {0.0, 4.0}}));

  SegmentationOutput segmentation;
  segmentation.numChunks = 2;
  segmentation.numSpeakers = 3;
  // Rows are chunks, columns local speakers, and -2 marks an empty cell. Chunk 5 lies outside the
  // two chunks and label 7 outside the limit of 2, so both are dropped. Chunk 1, speaker 0 occurs
  // twice, and the later label 1 replaces 0.
  const auto grid = stage::buildChunkAssignments(
      segmentation, {record(0, 2), record(1, 0), record(5, 0), record(1, 1), record(1, 0)}, {1, 0, 0, 7, 1}, 2);
  EXPECT_EQ(grid, (std::vector<std::vector<std::int64_t>>{{-2, -2, 1}, {1, -2, -2}}));

  EXPECT_EQ(stage::clusteringSummary(0.5, 2, {1, 0, 1, -2}),
            "Clustering completed in 0.5s with 2 centroids (assignment histogram: [-2: 1, 0: 1, 1: 2])");
  EXPECT_EQ(stage::clusteringSummary(0.25, 0, {}), "Clustering completed in 0.25s with no assignments");
}

}  // namespace
