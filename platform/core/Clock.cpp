/*
 * Keeps one process-wide pointer to the installed clock, where null stands for the system clock.
 * Each override swaps its own clock in and puts back the one it replaced, so nested overrides must
 * end in reverse order.
 */
#include "platform/core/Clock.hpp"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace platform {
namespace {

class SystemClock final : public Clock {
 public:
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
  std::chrono::system_clock::time_point wallNow() override { return std::chrono::system_clock::now(); }

  bool sleepFor(std::chrono::nanoseconds duration, std::stop_token stop) override {
    if (stop.stop_requested()) return false;
    // Tested after the stop token, so a zero or negative duration still gives false when stop was
    // already requested.
    if (duration <= std::chrono::nanoseconds::zero()) return true;
    std::mutex mutex;
    std::condition_variable_any wakeup;
    std::unique_lock lock(mutex);
    const auto deadline = std::chrono::steady_clock::now() + duration;
    // Nothing notifies the variable: the wait ends at the deadline or when stop is requested.
    wakeup.wait_until(lock, stop, deadline, [] { return false; });
    // The wait's own result is its predicate's, false either way, so the token tells a stop from a
    // full wait.
    return !stop.stop_requested();
  }
};

std::atomic<Clock*> installedClock{nullptr};

}  // namespace

Clock& systemClock() {
  static SystemClock clock;
  return clock;
}

Clock& currentClock() {
  Clock* clock = installedClock.load(std::memory_order_acquire);
  return clock ? *clock : systemClock();
}

ScopedClockOverride::ScopedClockOverride(Clock& clock)
    : previous_(installedClock.exchange(&clock, std::memory_order_acq_rel)) {}

ScopedClockOverride::~ScopedClockOverride() { installedClock.store(previous_, std::memory_order_release); }

}  // namespace platform
