/*
 * Checks that a sleep on the system clock reports by its result whether it ran to its end or a
 * stop token cut it short, and that currentClock() gives the manual clock only while its scope
 * lasts.
 */
#include "platform/core/Clock.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "tests/support/ManualClock.hpp"

namespace platform {
namespace {

TEST(SystemClockTest, SleepEndsEarlyWhenStopIsRequested) {
  std::stop_source stop;
  // Declared after the stop source it captures by reference, the thread is joined before that
  // source is destroyed.
  std::jthread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stop.request_stop();
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(systemClock().sleepFor(std::chrono::seconds(30), stop.get_token()));
  // The stop comes after about 20 ms; 10 s allows for a slow machine yet still catches a sleep
  // that runs its full 30 s.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(SystemClockTest, SleepCompletesAndRefusesAStoppedToken) {
  EXPECT_TRUE(systemClock().sleepFor(std::chrono::milliseconds(1)));
  std::stop_source stop;
  stop.request_stop();
  EXPECT_FALSE(systemClock().sleepFor(std::chrono::milliseconds(1), stop.get_token()));
}

TEST(ClockOverrideTest, CurrentClockFollowsTheInstalledClock) {
  EXPECT_EQ(&currentClock(), &systemClock());
  {
    testsupport::ManualClockScope scope;
    EXPECT_EQ(&currentClock(), &scope.clock);
    const auto before = currentClock().now();
    EXPECT_TRUE(currentClock().sleepFor(std::chrono::seconds(90)));
    EXPECT_EQ(currentClock().now() - before, std::chrono::seconds(90));
  }
  EXPECT_EQ(&currentClock(), &systemClock());
}

}  // namespace
}  // namespace platform
