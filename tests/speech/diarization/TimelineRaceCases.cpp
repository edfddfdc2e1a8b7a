// The timeline shared by a writer (as a diarizer feeds it) and readers on other threads: every
// read sees whole chunks, and the instrumented build reports any unguarded access.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "speech/diarization/DiarizerTimeline.hpp"

namespace {

using namespace vocastrand::diarization;

// Runs one feeding thread, three readers and a renamer against a single timeline and checks each
// snapshot for consistency. Every chunk adds six finalized frames of four slots, so a frame count
// that is not a multiple of six, or a prediction array of another size, would mean a half-applied
// chunk was visible.
TEST(DiarizerTimelineRaceTest, ReadersSeeWholeChunksWhileAWriterFeedsTheTimeline) {
  auto timeline = std::make_shared<DiarizerTimeline>(DiarizerTimelineConfig::sortformerDefault);
  constexpr int chunks = 300;
  constexpr std::int64_t frames = 6;
  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (!done.load()) {
        const auto snapshot = timeline->takeSnapshot();
        EXPECT_EQ(snapshot.numFinalizedFrames % frames, 0);
        EXPECT_EQ(snapshot.finalizedPredictions.size(), static_cast<std::size_t>(snapshot.numFinalizedFrames * 4));
        for (const auto& [slot, speaker] : timeline->speakers()) {
          for (const auto& segment : speaker->finalizedSegments()) EXPECT_LT(segment.startFrame, segment.endFrame);
          (void)speaker->description();
          (void)speaker->lastSegment();
        }
        (void)timeline->hasSegments();
        // NaN is allowed because a reader may get here before the first chunk has been added.
        const float p = timeline->probability(0, 0);
        EXPECT_TRUE(std::isnan(p) || p == 0.9F);
        reads.fetch_add(1);
      }
    });
  }
  std::thread renamer([&] {
    for (int i = 0; i < 200; ++i) timeline->upsertSpeaker(i % 2 ? "Ada" : "Bo", 1);
  });
  for (int c = 0; c < chunks; ++c) {
    std::vector<float> finalized(frames * 4, 0.1F);
    // Only even frames of one slot are raised, and the slot rotates with the chunk, so activity
    // keeps switching on and off.
    for (std::int64_t f = 0; f < frames; f += 2) finalized[static_cast<std::size_t>(f * 4 + (c % 4))] = 0.9F;
    timeline->addPredictions(finalized, std::vector<float>(8, 0.9F));
  }
  // The readers loop until `done` is set, so it must be stored before they are joined.
  renamer.join();
  done.store(true);
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(timeline->numFinalizedFrames(), chunks * frames);
  EXPECT_GT(reads.load(), 0);
}

}  // namespace
