/*
 * Feeds a stall detector scripted readings of time, playhead and waiting audio, and checks its
 * answer after each one. The detector remembers earlier readings, so each case builds its own and
 * passes its steps in time order. Time is handed in as a value, so nothing here sleeps.
 */
#include "player/StallWatch.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace corvane::player {
namespace {

using namespace std::chrono_literals;

TEST(StallWatchTest, OnlyAClockStandingStillWithAudioWaitingTheWholeLimitIsAStall) {
  struct Step {
    std::chrono::milliseconds at;
    std::int64_t playhead;
    bool waiting;
    bool stalled;
  };
  struct Case {
    const char* why;
    std::vector<Step> steps;
  };
  // Each restart is checked on both sides of the new limit: the playhead moves at 4500 ms, so 9000
  // ms is 4500 ms of standing still and 9500 ms is the first stall.
  const std::vector<Case> cases = {
      {"clock stands still with audio queued",
       {{0ms, 100, true, false}, {4999ms, 100, true, false}, {5000ms, 100, true, true}, {6000ms, 100, true, true}}},
      {"clock keeps moving", {{0ms, 0, true, false}, {3000ms, 10, true, false}, {6000ms, 20, true, false},
                              {9000ms, 30, true, false}}},
      {"moving again restarts the limit",
       {{0ms, 0, true, false}, {4000ms, 0, true, false}, {4500ms, 5, true, false}, {9000ms, 5, true, false},
        {9500ms, 5, true, true}}},
      {"nothing waits: starved for input is not a stall",
       {{0ms, 7, false, false}, {10000ms, 7, false, false}, {20000ms, 7, false, false}}},
      {"the limit counts from when audio began to wait",
       {{0ms, 7, false, false}, {10000ms, 7, true, false}, {14999ms, 7, true, false}, {15000ms, 7, true, true}}},
      {"a pause in waiting restarts the limit",
       {{0ms, 7, true, false}, {4000ms, 7, false, false}, {8000ms, 7, true, false}, {12000ms, 7, true, false},
        {13000ms, 7, true, true}}},
  };
  for (const Case& c : cases) {
    StallWatch watch(5s);
    // A fixed origin makes the limit exact.
    const StallWatch::Clock::time_point origin{};
    for (const Step& step : c.steps) {
      EXPECT_EQ(watch.stalled(origin + step.at, step.playhead, step.waiting), step.stalled)
          << c.why << " at " << step.at.count() << " ms";
    }
  }
}

}  // namespace
}  // namespace corvane::player
