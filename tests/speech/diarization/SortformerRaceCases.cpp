// A streaming Sortformer diarizer fed on one thread while other threads read its timeline, its
// speakers and the diarizer itself: the instrumented build reports any unguarded access, and every
// read sees whole chunks.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "platform/ml/MLModel.hpp"
#include "speech/diarization/SortformerDiarizer.hpp"
#include "tests/support/DiarizationForge.hpp"
#include "tests/support/SortformerForge.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using namespace vocastrand::diarization;

TEST(SortformerTimelineRaceTest, TimelineIsReadWhileTheDiarizerWrites) {
  testsupport::TempDir dir;
  const auto folder = testsupport::writeSortformerModel(dir / "Tones.mlmodelc");
  // One intra-op thread for the process: the runtime's own worker pool is not instrumented.
  platform::ml::MLModelConfiguration configuration;
  configuration.intraOpThreads = 1;
  platform::ml::MLModel::load(folder, configuration);

  SortformerDiarizer diarizer;
  diarizer.initialize(folder, platform::ml::MLComputeUnits::cpuOnly);
  const auto timeline = diarizer.timeline();
  std::vector<testsupport::ToneSpan> spans;
  for (int turn = 0; turn < 8; ++turn) {
    spans.push_back({turn * 1.5, turn * 1.5 + 1.2, testsupport::sortformerToneHertz()[static_cast<std::size_t>(turn % 4)]});
  }
  const auto audio = testsupport::toneAudio(12.0, spans);

  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::vector<std::thread> readers;
  // The timeline's readers take no lock of the diarizer, so nothing but the timeline's and the
  // speakers' own locks orders their reads against the diarizer's writes.
  for (int r = 0; r < 2; ++r) {
    readers.emplace_back([&] {
      while (!done.load()) {
        const auto snapshot = timeline->takeSnapshot();
        EXPECT_EQ(snapshot.finalizedPredictions.size(), static_cast<std::size_t>(snapshot.numFinalizedFrames * 4));
        for (const auto& [slot, speaker] : timeline->speakers()) {
          for (const auto& segment : speaker->finalizedSegments()) EXPECT_EQ(segment.speakerIndex, slot);
          (void)speaker->speechDuration();
          (void)speaker->description();
        }
        (void)timeline->probability(0, 3);
        reads.fetch_add(1);
      }
    });
  }
  readers.emplace_back([&] {
    while (!done.load()) {
      (void)diarizer.numFramesProcessed();
      (void)diarizer.state();
    }
  });
  for (std::size_t at = 0; at < audio.size(); at += 4000) {
    const std::size_t n = std::min<std::size_t>(4000, audio.size() - at);
    diarizer.process(std::span<const float>(audio.data() + at, n), std::nullopt);
  }
  diarizer.finalizeSession();
  done.store(true);
  for (auto& reader : readers) reader.join();
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(timeline->speakers().size(), 4u);
  EXPECT_EQ(diarizer.numFramesProcessed(), timeline->numFinalizedFrames());
}

}  // namespace
