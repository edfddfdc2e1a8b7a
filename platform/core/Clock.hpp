#pragma once
// The process's source of time. Everything that waits (back-off, watchdogs, idle exit, polls)
// asks the current clock, so tests can swap in a manual one and run in milliseconds.

#include <chrono>
#include <stop_token>

namespace platform {

class Clock {
 public:
  virtual ~Clock() = default;
  // Monotonic time, for measuring intervals.
  virtual std::chrono::steady_clock::time_point now() = 0;
  // Wall-clock time, for dates shown to people or compared with file times.
  virtual std::chrono::system_clock::time_point wallNow() = 0;
  // Waits for `duration`. Returns false as soon as `stop` is requested (before or during the
  // wait), true when the whole duration passed.
  virtual bool sleepFor(std::chrono::nanoseconds duration, std::stop_token stop = {}) = 0;
};

// The real clock.
Clock& systemClock();

// The clock everything should use: the system clock unless a test installed another.
Clock& currentClock();

// Installs `clock` as the current clock for the lifetime of this object (tests only).
class ScopedClockOverride {
 public:
  explicit ScopedClockOverride(Clock& clock);
  ~ScopedClockOverride();
  ScopedClockOverride(const ScopedClockOverride&) = delete;
  ScopedClockOverride& operator=(const ScopedClockOverride&) = delete;

 private:
  Clock* previous_;
};

}  // namespace platform
