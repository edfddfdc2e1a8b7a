#pragma once
// A clock for tests: time moves only when something sleeps on it or the test advances it, so
// back-offs and watchdogs run in microseconds. Every sleep is recorded.

#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/core/Clock.hpp"

namespace testsupport {

class ManualClock final : public platform::Clock {
 public:
  ManualClock();

  std::chrono::steady_clock::time_point now() override;
  std::chrono::system_clock::time_point wallNow() override;
  // Records the request, advances time by `duration` and returns at once; returns false when
  // `stop` was requested, before or by the onSleep hook.
  bool sleepFor(std::chrono::nanoseconds duration, std::stop_token stop = {}) override;

  void advance(std::chrono::nanoseconds duration);
  // The durations every sleepFor asked for, in order, in seconds.
  std::vector<double> sleeps() const;
  // Called at the start of each sleep with its duration (for example to request a stop).
  void onSleep(std::function<void(std::chrono::nanoseconds)> hook);

 private:
  mutable std::mutex mutex_;
  std::chrono::nanoseconds elapsed_{0};
  std::chrono::steady_clock::time_point steadyStart_;
  std::chrono::system_clock::time_point wallStart_;
  std::vector<double> sleeps_;
  std::function<void(std::chrono::nanoseconds)> hook_;
};

// Installs a ManualClock as the process's clock for the lifetime of the object.
class ManualClockScope {
 public:
  ManualClockScope() : override_(clock) {}
  ManualClock clock;

 private:
  platform::ScopedClockOverride override_;
};

}  // namespace testsupport
