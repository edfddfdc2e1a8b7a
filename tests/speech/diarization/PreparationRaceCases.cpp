// The two preparation workers of the offline diarizer with stand-in segmentation and extraction
// (no models), under ThreadSanitizer: both run at once, the first failure stops the other, and
// the caller hears of it only after both have ended.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

#include "platform/core/DomainError.hpp"
#include "speech/diarization/OfflineDiarizationError.hpp"
#include "speech/diarization/OfflinePreparationWorkers.hpp"

namespace {

using namespace vocastrand;
using namespace vocastrand::diarization;

SegmentationChunk chunkAt(std::int64_t index) {
  SegmentationChunk chunk;
  chunk.chunkIndex = index;
  chunk.chunkOffsetSeconds = 2.0 * static_cast<double>(index);
  chunk.frameDuration = 0.1;
  chunk.speakerWeights = FrameRows(4, 3);
  return chunk;
}

// Stand-in segmentation: hands on `chunks` chunks (forever when negative) until the handler
// answers stop or stop is requested, optionally failing after `failAfter` chunks.
struct FakeSegmenter {
  std::int64_t chunks = 20;
  // Chunk numbers start at 0, so -1 never matches and means no failure. With 5, chunks 0 to 4 are
  // handed on before the error.
  std::int64_t failAfter = -1;
  std::atomic<bool> ended{false};
  std::atomic<std::int64_t> produced{0};
  // A promise can be fulfilled only once, so one segmenter object serves a single run.
  std::promise<void> firstChunkHandedOn;

  SegmentationOutput operator()(const OfflineSegmentationProcessor::ChunkHandler& handler, std::stop_token stop) {
    struct EndMark {
      std::atomic<bool>& flag;
      // The destructor also runs while an exception unwinds the call, so the flag is set for
      // normal ends, failures and cancellation alike.
      ~EndMark() { flag = true; }
    } mark{ended};
    SegmentationOutput output;
    bool handing = true;
    for (std::int64_t i = 0; chunks < 0 || i < chunks; ++i) {
      // The check comes before anything is made or handed on, so a stop requested in advance
      // leaves produced at 0.
      platform::throwIfCancelled(stop.stop_requested());
      if (i == failAfter) throw OfflineDiarizationError::processingFailed("segmentation broke");
      auto chunk = chunkAt(i);
      // A stop answer ends only the handing on. The loop still collects the weights of later
      // chunks, so an endless run needs the stop token to finish.
      if (handing && handler(chunk) == SegmentationChunkContinuation::stop) handing = false;
      if (i == 0) firstChunkHandedOn.set_value();
      output.speakerWeights.push_back(chunk.speakerWeights);
      output.numChunks = i + 1;
      ++produced;
      std::this_thread::yield();
    }
    return output;
  }
};

// Stand-in extraction: one embedding per chunk read, optionally failing at chunk `failAt`.
struct FakeExtractor {
  std::int64_t failAt = -1;
  std::atomic<bool> ended{false};

  std::vector<TimedEmbedding> operator()(Channel<SegmentationChunk>& channel, std::stop_token stop) {
    struct EndMark {
      std::atomic<bool>& flag;
      ~EndMark() { flag = true; }
    } mark{ended};
    std::vector<TimedEmbedding> results;
    // The loop ends when next returns nothing. The same token goes into the wait, so a stop
    // request can reach an extractor that has no chunk to work on.
    while (auto chunk = channel.next(stop)) {
      if (chunk->chunkIndex == failAt) throw std::runtime_error("extraction broke");
      TimedEmbedding record;
      record.chunkIndex = chunk->chunkIndex;
      results.push_back(record);
    }
    return results;
  }
};

OfflinePreparationWorkers workersOf(FakeSegmenter& segmenter, FakeExtractor& extractor) {
  return {[&](const auto& handler, std::stop_token stop) { return segmenter(handler, std::move(stop)); },
          [&](auto& channel, std::stop_token stop) { return extractor(channel, std::move(stop)); }};
}

TEST(OfflinePreparationRaceTest, BothWorkersRunAtOnceAndEveryChunkReachesExtraction) {
  FakeSegmenter segmenter;
  segmenter.chunks = 400;
  FakeExtractor extractor;
  OfflinePreparationWorkers workers = workersOf(segmenter, extractor);
  // Segmentation goes past its second chunk only once extraction has received the first, so
  // workers run one after the other would never finish.
  std::promise<void> firstReceived;
  workers.segment = [&](const auto& handler, std::stop_token stop) {
    const OfflineSegmentationProcessor::ChunkHandler waitingHandler = [&](const SegmentationChunk& chunk) {
      // The future can be fetched only once, which holds because a single chunk has index 1.
      if (chunk.chunkIndex == 1) firstReceived.get_future().wait();
      return handler(chunk);
    };
    return segmenter(waitingHandler, std::move(stop));
  };
  workers.extract = [&](auto& channel, std::stop_token stop) {
    auto first = channel.next(stop);
    // The promise is fulfilled even if no chunk came, so segmentation cannot stay blocked because
    // of an empty read.
    firstReceived.set_value();
    std::vector<TimedEmbedding> results;
    if (first) results.push_back({.chunkIndex = first->chunkIndex});
    auto rest = extractor(channel, std::move(stop));
    results.insert(results.end(), rest.begin(), rest.end());
    return results;
  };
  std::vector<std::pair<std::int64_t, std::int64_t>> progress;
  std::mutex progressMutex;
  const auto results = runPreparationWorkers(
      workers,
      [&](std::int64_t done, std::int64_t expected) {
        // The callback may run on a worker thread, so the list is locked here. The checks below
        // read it without the lock because both workers have ended by then.
        std::lock_guard lock(progressMutex);
        progress.emplace_back(done, expected);
      },
      7);
  ASSERT_EQ(results.timedEmbeddings.size(), 400u);
  for (std::size_t i = 0; i < 400; ++i) EXPECT_EQ(results.timedEmbeddings[i].chunkIndex, static_cast<std::int64_t>(i));
  EXPECT_EQ(results.segmentation.numChunks, 400);
  ASSERT_EQ(progress.size(), 400u);
  EXPECT_EQ(progress.front(), std::make_pair(std::int64_t{1}, std::int64_t{7}));
  // The expected count is passed on as given: after 400 chunks it still says 7, so an estimate
  // that is too low is not corrected.
  EXPECT_EQ(progress.back(), std::make_pair(std::int64_t{400}, std::int64_t{7}));
  EXPECT_GT(results.segmentationSeconds, 0.0);
  EXPECT_GT(results.embeddingExtractionSeconds, 0.0);
}

TEST(OfflinePreparationRaceTest, ExtractionFailureStopsEndlessSegmentationAndIsThrownAfterBothEnded) {
  FakeSegmenter segmenter;
  segmenter.chunks = -1;  // only a stop ends it
  FakeExtractor extractor;
  extractor.failAt = 3;
  try {
    runPreparationWorkers(workersOf(segmenter, extractor), {}, 1);
    FAIL() << "no error";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "extraction broke");
    // Read inside the handler, the flags show that the error was held back until both workers were
    // done. The endless segmentation can only have ended through a stop set off by the extraction
    // error.
    EXPECT_TRUE(segmenter.ended.load());
    EXPECT_TRUE(extractor.ended.load());
  }
}

TEST(OfflinePreparationRaceTest, SegmentationFailureIsWhatTheCallerSeesAfterBothEnded) {
  FakeSegmenter segmenter;
  segmenter.failAfter = 5;
  FakeExtractor extractor;
  try {
    runPreparationWorkers(workersOf(segmenter, extractor), {}, 1);
    // The handler below takes only the segmentation error type. If a follow-up error from
    // extraction came out instead, it would pass the handler and fail the test.
    FAIL() << "no error";
  } catch (const OfflineDiarizationError& error) {
    EXPECT_STREQ(error.what(), "Processing failed: segmentation broke");
    EXPECT_TRUE(segmenter.ended.load());
    EXPECT_TRUE(extractor.ended.load());
  }
}

TEST(OfflinePreparationRaceTest, CancellationBeforeAndDuringThePreparationEndsBothWorkers) {
  for (const bool during : {false, true}) {
    SCOPED_TRACE(during ? "during" : "before");
    FakeSegmenter segmenter;
    segmenter.chunks = -1;
    FakeExtractor extractor;
    std::stop_source stop;
    if (!during) stop.request_stop();
    // Declared after the segmenter and the stop source, the thread is joined before either is
    // destroyed, and its lambda uses both by reference.
    std::jthread canceller;
    if (during) {
      canceller = std::jthread([&] {
        // Waiting for the first chunk makes sure that the stop arrives in the middle of the run
        // and not before it.
        segmenter.firstChunkHandedOn.get_future().wait();
        stop.request_stop();
      });
    }
    EXPECT_THROW(runPreparationWorkers(workersOf(segmenter, extractor), {}, 1, stop.get_token()),
                 platform::CancellationError);
    EXPECT_TRUE(segmenter.ended.load());
    EXPECT_TRUE(extractor.ended.load());
    if (!during) {
      // This holds only for a stop requested in advance; in the other case at least one chunk has
      // been handed on before the stop.
      EXPECT_EQ(segmenter.produced.load(), 0);
    }
  }
}

}  // namespace
