/*
 * Checks the plain data types that the offline diarization steps hand to each other. Frame rows
 * are followed through copying and writing to show when storage is shared and when it splits. The
 * cluster counts are checked with their fallbacks, from assignments to active weights to the
 * stored number. Errors are compared by their text, and the JSON records are encoded, compared as
 * strings and decoded again, so both the key order and the need for each key are pinned down.
 */
#include "speech/diarization/OfflineRecords.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "speech/diarization/DiarizationRecords.hpp"
#include "speech/diarization/OfflineDiarizationError.hpp"

namespace {

using namespace vocastrand::diarization;

// Copies of frame rows share one block until a copy is written: the written copy takes its own,
// and neither the original nor other copies see the write.
TEST(OfflineRecordsTest, FrameRowCopiesShareTheirBlockUntilOneIsWritten) {
  FrameRows original({{1.0F, 2.0F, 3.0F}, {4.0F, 5.0F, 6.0F}});
  const FrameRows shared = original;
  FrameRows written = original;
  // Reading through values() must not split the block, even on the copy that is not const.
  // Comparing the addresses shows this where comparing the contents could not.
  EXPECT_EQ(shared.values().data(), original.values().data());
  EXPECT_EQ(written.values().data(), original.values().data());

  // The write access is what gives this copy its own block. The other two go on sharing the first
  // one.
  written[1][2] = 9.0F;
  EXPECT_NE(written.values().data(), original.values().data());
  EXPECT_EQ(written.row(1), (std::vector<float>{4.0F, 5.0F, 9.0F}));
  EXPECT_EQ(original.row(1), (std::vector<float>{4.0F, 5.0F, 6.0F}));
  EXPECT_EQ(shared, original);
  EXPECT_NE(written, original);

  // A sole owner is written in place.
  const float* before = written.values().data();
  // Mutable access checks for other owners first. After the write above this copy is alone, so the
  // address must not move.
  written.data()[0] = 7.0F;
  EXPECT_EQ(written.values().data(), before);
  EXPECT_EQ(written.row(0), (std::vector<float>{7.0F, 2.0F, 3.0F}));

  // Empty rows compare by content, whichever way they were made.
  EXPECT_EQ(FrameRows(), FrameRows(0, 0));
  EXPECT_TRUE(FrameRows().values().empty());
  EXPECT_EQ(FrameRows().data(), nullptr);
  // Rows of unequal length have no single column count, so construction refuses them.
  EXPECT_THROW(FrameRows({{1.0F}, {2.0F, 3.0F}}), std::invalid_argument);
}

TEST(OfflineRecordsTest, ActiveAndAssignedClusterCounts) {
  VBxOutput output;
  // With no weights in pi the active count falls back to this number.
  output.numClusters = 4;
  EXPECT_EQ(output.activeClusterCount(), 4);
  output.pi = {0.5, 0.5, 1e-8};
  EXPECT_EQ(output.activeClusterCount(), 2);
  output.pi = {0.5, 1e-7};  // exactly the epsilon is not active
  EXPECT_EQ(output.activeClusterCount(), 1);

  output.gamma = {{0.2, 0.8}, {0.9, 0.1}, {0.5, 0.5}};  // indices 1, 0, 0 (the tie goes to 0)
  EXPECT_EQ(output.assignedClusterCount(), 2);
  // The empty row casts no vote. The others have their maxima at indices 0 and 1, so two clusters
  // are in use.
  output.gamma = {{0.3}, {}, {0.1, 0.7, 0.2}};
  EXPECT_EQ(output.assignedClusterCount(), 2);
  output.gamma = {{}, {}};
  EXPECT_EQ(output.assignedClusterCount(), 1);  // no entries: the active count
  output.gamma.clear();
  EXPECT_EQ(output.assignedClusterCount(), 1);
  EXPECT_FALSE(output.wasAdjusted);
  EXPECT_FALSE(output.originalClusterCount);
}

TEST(OfflineRecordsTest, ErrorsDescribeThemselves) {
  const std::vector<std::pair<OfflineDiarizationError, std::string>> cases = {
      {OfflineDiarizationError::modelNotLoaded("FBank"), "Model not loaded: FBank"},
      {OfflineDiarizationError::invalidConfiguration("x"), "Invalid configuration: x"},
      {OfflineDiarizationError::invalidBatchSize("y"), "Invalid batch size: y"},
      {OfflineDiarizationError::processingFailed("z"), "Processing failed: z"},
      {OfflineDiarizationError::exportFailed("disk"), "Failed to export data: disk"},
      {OfflineDiarizationError::invalidSpan("s"), "Invalid span: s"},
      {OfflineDiarizationError::noSpeechDetected(), "No speech detected in audio"},
  };
  for (const auto& [error, description] : cases) EXPECT_EQ(std::string(error.what()), description);
  // The text form quotes its argument and escapes the quotes inside it, unlike what().
  EXPECT_EQ(OfflineDiarizationError::processingFailed("a \"b\"").textForm(), R"(processingFailed("a \"b\""))");
  EXPECT_EQ(OfflineDiarizationError::noSpeechDetected().textForm(), "noSpeechDetected");
}

TEST(OfflineRecordsTest, TimingsAreCodedWithEveryKeyInFieldOrder) {
  // The inference total is 3 + 4 + 5 = 12. The processing total adds 1.5, 0.25 and 6 to that,
  // which gives 19.75.
  const PipelineTimings timings(1.5, 0.25, 3, 4, 5, 6);
  // Compared as text because a parsed nlohmann object sorts its keys and would hide their order.
  EXPECT_EQ(timings.encode(),
            R"({"modelCompilationSeconds":1.5,"audioLoadingSeconds":0.25,"segmentationSeconds":3.0,)"
            R"("embeddingExtractionSeconds":4.0,"speakerClusteringSeconds":5.0,"postProcessingSeconds":6.0,)"
            R"("totalInferenceSeconds":12.0,"totalProcessingSeconds":19.75})");
  EXPECT_EQ(PipelineTimings::decode(timings.encode()), timings);
  // Stored totals are kept, not recomputed.
  const auto decoded = PipelineTimings::decode(
      R"({"modelCompilationSeconds":1,"audioLoadingSeconds":1,"segmentationSeconds":1,"embeddingExtractionSeconds":1,)"
      R"("speakerClusteringSeconds":1,"postProcessingSeconds":1,"totalInferenceSeconds":99,"totalProcessingSeconds":7})");
  // Summing the fields again would give 3 and 6, so 99 and 7 can only be the stored values.
  EXPECT_EQ(decoded.totalInferenceSeconds, 99.0);
  EXPECT_EQ(decoded.totalProcessingSeconds, 7.0);
  auto missing = nlohmann::json::parse(timings.encode());
  missing.erase("totalProcessingSeconds");
  EXPECT_THROW(PipelineTimings::decode(missing.dump()), nlohmann::json::exception);
}

TEST(OfflineRecordsTest, ChunkEmbeddingsAreCodedWithEveryKeyInFieldOrder) {
  ChunkEmbedding embedding{"S2", 7, 1, 14.0, 17.5, {0.1F, -2.5F}, {}};
  // The empty rho128 is still written, as an empty array, since decoding requires its key.
  EXPECT_EQ(embedding.encode(),
            R"({"speakerId":"S2","chunkIndex":7,"speakerIndex":1,"startTimeSeconds":14.0,"endTimeSeconds":17.5,)"
            R"("embedding256":[0.1,-2.5],"rho128":[]})");
  EXPECT_EQ(ChunkEmbedding::decode(embedding.encode()), embedding);
  embedding.rho128 = {0.125, -1e-3};
  EXPECT_EQ(ChunkEmbedding::decode(embedding.encode()), embedding);
  for (const char* key : {"speakerId", "chunkIndex", "speakerIndex", "startTimeSeconds", "endTimeSeconds",
                          "embedding256", "rho128"}) {
    SCOPED_TRACE(key);
    // Parsed afresh for each key, so that just one key is absent at a time.
    auto json = nlohmann::json::parse(embedding.encode());
    json.erase(key);
    EXPECT_THROW(ChunkEmbedding::decode(json.dump()), nlohmann::json::exception);
  }
}

}  // namespace
