/*
 * Stores the wall-clock time as a nanosecond count and turns it back into a time point. Relaxed
 * order is enough, as no other data is published through it.
 */
#include "server/LastRequestTime.hpp"

#include "platform/core/Clock.hpp"

namespace corvane::server {

void LastRequestTime::touch() {
  const auto now = platform::currentClock().wallNow();
  nanoseconds_.store(std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count(),
                     std::memory_order_relaxed);
}

// Gives the clock's epoch until touch() has first run.
std::chrono::system_clock::time_point LastRequestTime::get() const {
  const std::chrono::nanoseconds since(nanoseconds_.load(std::memory_order_relaxed));
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(since));
}

}  // namespace corvane::server
