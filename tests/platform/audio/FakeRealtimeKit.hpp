#pragma once
// RealtimeKit for tests: a private bus of the system kind (dbus-daemon on a socket in a temporary
// folder, letting every client connect, own any name and call anything) and a stand-in for the
// service on it that answers as RealtimeKit does and records what it was asked.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ChildProcess.hpp"
#include "tests/support/TempDir.hpp"

namespace testsupport {

class PrivateSystemBus {
 public:
  // Throws std::runtime_error when the bus does not start within a few seconds.
  PrivateSystemBus();
  ~PrivateSystemBus();
  PrivateSystemBus(const PrivateSystemBus&) = delete;
  PrivateSystemBus& operator=(const PrivateSystemBus&) = delete;

  // For DBUS_SYSTEM_BUS_ADDRESS.
  const std::string& address() const { return address_; }

 private:
  TempDir folder_;
  std::unique_ptr<BackgroundProcess> daemon_;
  std::string address_;
};

// `org.freedesktop.RealtimeKit1` at `/org/freedesktop/RealtimeKit1` on the bus at an address:
// the properties MaxRealtimePriority (int32) and RTTimeUSecMax (int64), and MakeThreadRealtime
// (uint64 thread, uint32 priority), which like the service refuses a priority above the maximum
// and a process whose RLIMIT_RTTIME (hard) allows more than RTTimeUSecMax; and, when told to,
// every request. Serves on a thread of its own until destroyed.
class FakeRealtimeKit {
 public:
  struct Request {
    std::uint64_t thread = 0;
    std::uint32_t priority = 0;
    std::uint64_t rtTimeSoft = 0;  // the process's RLIMIT_RTTIME when the request came
    std::uint64_t rtTimeHard = 0;
    bool granted = false;
  };

  FakeRealtimeKit(const std::string& busAddress, std::int32_t maxRealtimePriority, std::int64_t rtTimeUSecMax,
                  bool refuseEverything = false);
  ~FakeRealtimeKit();
  FakeRealtimeKit(const FakeRealtimeKit&) = delete;
  FakeRealtimeKit& operator=(const FakeRealtimeKit&) = delete;

  std::vector<Request> requests() const;
  // Property reads answered so far.
  int propertyReads() const { return propertyReads_.load(); }

  std::int32_t maxRealtimePriority() const { return maxPriority_; }
  std::int64_t rtTimeUSecMax() const { return rtTimeUSecMax_; }

 private:
  struct Bus;  // the connection, and the handler that answers on it

  std::int32_t maxPriority_;
  std::int64_t rtTimeUSecMax_;
  bool refuseEverything_;
  std::unique_ptr<Bus> bus_;
  mutable std::mutex mutex_;
  std::vector<Request> requests_;
  std::atomic<int> propertyReads_{0};
  std::atomic<bool> stop_{false};
  std::thread serving_;
};

}  // namespace testsupport
