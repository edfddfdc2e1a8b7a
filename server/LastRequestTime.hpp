#pragma once
// When the most recent request was received or answered, on the wall clock of the process's
// current clock. Written by the request queue and by speech tasks, read by the idle loop: every
// access is one atomic operation on a nanosecond count.

#include <atomic>
#include <chrono>
#include <cstdint>

namespace corvane::server {

class LastRequestTime {
 public:
  // Sets the time to the current clock's wall-clock time.
  void touch();
  std::chrono::system_clock::time_point get() const;

 private:
  std::atomic<std::int64_t> nanoseconds_{0};
};

}  // namespace corvane::server
