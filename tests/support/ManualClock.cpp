/*
 * Keeps one offset that both clocks add to their own fixed start, so steady and wall time move
 * together, and only through advance, which a sleep also calls unless it is stopped. One mutex
 * guards the offset, the sleep log and the hook.
 */
#include "tests/support/ManualClock.hpp"

namespace testsupport {

ManualClock::ManualClock()
    : steadyStart_(std::chrono::steady_clock::now()), wallStart_(std::chrono::system_clock::now()) {}

std::chrono::steady_clock::time_point ManualClock::now() {
  std::lock_guard guard(mutex_);
  return steadyStart_ + elapsed_;
}

std::chrono::system_clock::time_point ManualClock::wallNow() {
  std::lock_guard guard(mutex_);
  return wallStart_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(elapsed_);
}

bool ManualClock::sleepFor(std::chrono::nanoseconds duration, std::stop_token stop) {
  std::function<void(std::chrono::nanoseconds)> hook;
  {
    std::lock_guard guard(mutex_);
    sleeps_.push_back(std::chrono::duration<double>(duration).count());
    // The hook is copied here and run after the lock is released, because it may call back into
    // this clock and the mutex is not recursive.
    hook = hook_;
  }
  if (hook) hook(duration);
  if (stop.stop_requested()) return false;
  advance(duration);
  return true;
}

void ManualClock::advance(std::chrono::nanoseconds duration) {
  std::lock_guard guard(mutex_);
  elapsed_ += duration;
}

std::vector<double> ManualClock::sleeps() const {
  std::lock_guard guard(mutex_);
  return sleeps_;
}

void ManualClock::onSleep(std::function<void(std::chrono::nanoseconds)> hook) {
  std::lock_guard guard(mutex_);
  hook_ = std::move(hook);
}

}  // namespace testsupport
