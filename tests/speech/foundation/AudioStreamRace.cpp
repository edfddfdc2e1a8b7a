// The audio stream under ThreadSanitizer: several writers, a polling reader and a bound callback
// that rebinds itself, all at once. A data race aborts the program.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "speech/foundation/AudioStream.hpp"

namespace {

using namespace vocastrand;

TEST(AudioStreamRace, WritersReaderAndCallbacksShareTheStream) {
  AudioStream stream(0.02, 0.01, 0.0, AudioStreamChunkingStrategy::useMostRecent,
                     AudioStreamStartupStrategy::rampUpChunkSize, 16000);
  std::atomic<int> delivered{0};
  std::atomic<int> polled{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int w = 0; w < 3; ++w) {
    threads.emplace_back([&, w] {
      for (int b = 0; b < 300; ++b) {
        // Batches of 37, 38 or 39 samples do not divide the 320-sample chunk, so chunk ends fall
        // inside batches.
        const std::vector<float> batch(37 + w, float(w));
        // An exception that left the thread function would end the whole process, so it is turned
        // into a test failure.
        try {
          stream.write(batch, b % 50 == 0 ? std::optional<double>(0.001 * b) : std::nullopt);
        } catch (const std::exception&) {
          ADD_FAILURE() << "a write failed";
        }
        if (b % 100 == 0) {
          stream.bind([&](std::vector<float> chunk, double) {
            if (!chunk.empty()) ++delivered;
          });
        } else if (b % 100 == 50) {
          stream.unbind();
        }
      }
    });
  }
  threads.emplace_back([&] {
    while (!stop) {
      // A callback may take the chunk between the two calls, so the read has its own check.
      if (stream.hasNewChunk() && stream.readChunkIfAvailable()) ++polled;
    }
  });
  // The reader loops until stop is set, so the writers are joined first and the reader last.
  for (std::size_t i = 0; i < 3; ++i) threads[i].join();
  stop = true;
  threads.back().join();
  // Scheduling decides who gets each chunk, so only the sum is checked.
  EXPECT_GT(delivered + polled, 0);
}

}  // namespace
