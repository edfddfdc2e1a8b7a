// The punctuation commit layer fed from several threads while its debounce timer (a real clock,
// half a millisecond) commits on its own thread: every update is whole (the total is the committed
// text and the ghost), committed text only grows between resets, and the instrumented build
// reports any unguarded access.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "speech/asr/sliding/PunctuationCommitLayer.hpp"

namespace {

using namespace vocastrand::asr::sliding;

TEST(CommitLayerRaceTest, CallersOnSeveralThreadsAndTheTimerSeeWholeUpdates) {
  std::mutex mutex;
  std::vector<CommitLayerUpdate> updates;
  {
    PunctuationCommitLayer layer(0.0005, {".", "?"}, true);
    layer.setUpdateCallback([&](const CommitLayerUpdate& update) {
      std::lock_guard lock(mutex);
      updates.push_back(update);
    });
    std::atomic<int> ready{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 4; ++t) {
      callers.emplace_back([&, t] {
        ++ready;
        while (ready.load() < 4) std::this_thread::yield();
        for (int k = 0; k < 300; ++k) {
          switch ((k + t) % 7) {
            case 0: layer.processPartialText("word " + std::to_string(k) + ". next"); break;
            case 1: layer.processEOU(); break;
            case 2: layer.manualCommit(); break;
            case 3:
              if (k % 50 == 0) layer.reset();
              break;
            default: layer.processPartialText("words " + std::to_string(k)); break;
          }
          (void)layer.committedText();
          (void)layer.ghostText();
          if (k % 40 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      });
    }
    for (auto& caller : callers) caller.join();
  }
  std::lock_guard lock(mutex);
  ASSERT_FALSE(updates.empty());
  std::string committed;
  for (const auto& update : updates) {
    if (update.ghostText.empty()) {
      EXPECT_EQ(update.totalText, update.committedText);
    } else {
      EXPECT_EQ(update.totalText, update.committedText + update.ghostText);
    }
    if (update.committedText.empty() && update.ghostText.empty() && !update.lastCommitReason) {
      committed.clear();  // a reset
      continue;
    }
    EXPECT_EQ(update.committedText.compare(0, committed.size(), committed), 0);
    committed = update.committedText;
  }
}

}  // namespace
