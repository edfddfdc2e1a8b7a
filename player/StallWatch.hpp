#pragma once
// Notices a sound server that stopped taking audio (stopped, not gone: a closed connection is
// reported by the engine itself). The playback clock must move while audio waits for the server;
// when it has stood still for `limit` the player gives up instead of waiting forever.

#include <chrono>
#include <cstdint>

namespace corvane::player {

class StallWatch {
 public:
  using Clock = std::chrono::steady_clock;

  explicit StallWatch(Clock::duration limit) : limit_(limit) {}

  // One observation of the playback clock. `waiting` is true while audio (or the connection
  // itself) waits for the server. True once the clock has not moved for the whole limit with
  // something waiting all along.
  bool stalled(Clock::time_point now, std::int64_t playhead, bool waiting) {
    if (!waiting || !wasWaiting_ || playhead != playhead_) {
      wasWaiting_ = waiting;
      playhead_ = playhead;
      from_ = now;
      return false;
    }
    return now - from_ >= limit_;
  }

 private:
  Clock::duration limit_;
  bool wasWaiting_ = false;  // the previous observation had something waiting
  std::int64_t playhead_ = 0;
  Clock::time_point from_{};
};

}  // namespace corvane::player
