#pragma once
// A client of RealtimeKit (`org.freedesktop.RealtimeKit1` on the system bus), the service through
// which desktops grant an unprivileged process's audio threads a realtime priority. It reads the
// service's limits and asks it to make one thread of this process realtime; each call waits for
// the answer at most `timeout`. The system bus is DBUS_SYSTEM_BUS_ADDRESS when set, else the
// standard socket. One thread at a time.

#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace platform::audio {

// No system bus, no RealtimeKit on it, or a refusal; what() says which, with the bus's words.
class RealtimeKitError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class RealtimeKit {
 public:
  // Connects to the system bus; throws RealtimeKitError when there is none to reach.
  explicit RealtimeKit(std::chrono::milliseconds timeout = std::chrono::milliseconds(1000));
  ~RealtimeKit();
  RealtimeKit(const RealtimeKit&) = delete;
  RealtimeKit& operator=(const RealtimeKit&) = delete;

  // The highest realtime priority the service grants (its `MaxRealtimePriority`).
  std::int64_t maxRealtimePriority();
  // The most CPU time, in microseconds, a realtime thread may take without blocking (its
  // `RTTimeUSecMax`); the service grants nothing to a process whose RLIMIT_RTTIME allows more.
  std::int64_t rtTimeUSecMax();
  // Makes the thread with kernel id `thread` (of this process) round-robin realtime at `priority`.
  void makeThreadRealtime(std::uint64_t thread, std::uint32_t priority);

 private:
  std::int64_t integerProperty(const char* name);

  struct Connection;
  std::unique_ptr<Connection> connection_;
  std::chrono::milliseconds timeout_;
};

}  // namespace platform::audio
