#pragma once
// Waiting in tests for something another process or thread brings about.

#include <chrono>
#include <functional>
#include <thread>

namespace testsupport {

// Asks `condition` every `interval` until it holds or `limit` has passed; true when it held (it is
// asked once more at the end, so a slow machine that let the time pass still gets its answer).
inline bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit,
                    std::chrono::milliseconds interval = std::chrono::milliseconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(interval);
  }
  return condition();
}

}  // namespace testsupport
