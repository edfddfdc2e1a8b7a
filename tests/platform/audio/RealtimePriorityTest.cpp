#include "platform/audio/RealtimePriority.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <optional>
#include <thread>

#include "tests/platform/audio/FakeRealtimeKit.hpp"
#include "tests/support/TempDir.hpp"

namespace platform::audio {
namespace {

// A direct request that is refused, as it is to an ordinary user without RLIMIT_RTPRIO; it notes
// what it was asked.
struct RefusedDirectly {
  int operator()(const ThreadIdentity& thread, int priority) {
    asked = thread.id;
    askedPriority = priority;
    return EPERM;
  }
  pid_t asked = 0;
  int askedPriority = 0;
};

// Asks, from the test's thread, for another thread that waits meanwhile (as the player's helper
// asks for the thread that writes the sound).
struct Requested {
  RealtimeGrant grant;
  pid_t thread = 0;
};
Requested requestForAnotherThread(int priority, const DirectPriorityRequest& direct) {
  std::promise<ThreadIdentity> noted;
  std::promise<void> released;
  std::thread waiting([&] {
    noted.set_value(ThreadIdentity::current());
    released.get_future().wait();
  });
  const ThreadIdentity thread = noted.get_future().get();
  Requested result{makeThreadRealtime(thread, priority, direct), thread.id};
  released.set_value();
  waiting.join();
  return result;
}

rlimit realtimeTime() {
  rlimit limit{};
  ::getrlimit(RLIMIT_RTTIME, &limit);
  return limit;
}

// The service's usual 200 ms, or just below the limit this process already has: a granted request
// lowers the limit even after an earlier one (a lowered hard limit stays lowered).
std::int64_t rtTimeBelowTheCurrentLimit() {
  const rlim_t hard = realtimeTime().rlim_max;
  return hard == RLIM_INFINITY || hard > 200'000 ? 200'000 : std::int64_t(hard) - 1'000;
}

class RealtimePriorityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (realtimeTime().rlim_max <= 10'000) GTEST_SKIP() << "RLIMIT_RTTIME is already too low to be lowered";
  }
};

TEST_F(RealtimePriorityTest, RefusedDirectlyTheThreadIsMadeRealtimeThroughRealtimeKit) {
  struct Case {
    std::int32_t maxPriority;
    int wanted;
    int expected;
  };
  for (const Case& c : {Case{20, 10, 10}, Case{5, 10, 5}}) {
    SCOPED_TRACE("RealtimeKit's maximum " + std::to_string(c.maxPriority));
    testsupport::PrivateSystemBus bus;
    testsupport::ScopedEnv systemBus("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str());
    const std::int64_t most = rtTimeBelowTheCurrentLimit();
    ASSERT_GT(realtimeTime().rlim_max, rlim_t(most));
    testsupport::FakeRealtimeKit kit(bus.address(), c.maxPriority, most);
    RefusedDirectly direct;

    const Requested requested = requestForAnotherThread(c.wanted, std::ref(direct));

    EXPECT_EQ(direct.asked, requested.thread) << "the direct way is tried first";
    EXPECT_EQ(requested.grant.way, RealtimeGrant::Way::realtimeKit) << requested.grant.describe();
    EXPECT_EQ(requested.grant.priority, c.expected);
    const auto requests = kit.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].thread, std::uint64_t(requested.thread)) << "the kernel id of the thread asked for";
    EXPECT_NE(requests[0].thread, std::uint64_t(::gettid()));
    EXPECT_EQ(requests[0].priority, std::uint32_t(c.expected));
    EXPECT_LE(requests[0].priority, std::uint32_t(c.maxPriority));
    EXPECT_TRUE(requests[0].granted);
    // The limit was in place before the service was asked, soft and hard.
    EXPECT_LE(requests[0].rtTimeSoft, std::uint64_t(most));
    EXPECT_LE(requests[0].rtTimeHard, std::uint64_t(most));
    EXPECT_LE(realtimeTime().rlim_cur, rlim_t(most));
    EXPECT_EQ(realtimeTime().rlim_max, rlim_t(most));
    EXPECT_EQ(requested.grant.describe(),
              "realtime priority " + std::to_string(c.expected) + " granted by RealtimeKit");
  }
}

TEST_F(RealtimePriorityTest, ALowerLimitAlreadySetIsKept) {
  testsupport::PrivateSystemBus bus;
  testsupport::ScopedEnv systemBus("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str());
  const std::int64_t most = rtTimeBelowTheCurrentLimit();
  testsupport::FakeRealtimeKit kit(bus.address(), 20, most);
  // A soft limit below the service's maximum stays; the hard one comes down to the maximum.
  const rlimit lowerSoft{rlim_t(most / 2), realtimeTime().rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_RTTIME, &lowerSoft), 0);
  RefusedDirectly direct;
  EXPECT_EQ(requestForAnotherThread(10, std::ref(direct)).grant.way, RealtimeGrant::Way::realtimeKit);
  EXPECT_EQ(realtimeTime().rlim_cur, rlim_t(most / 2));
  EXPECT_EQ(realtimeTime().rlim_max, rlim_t(most));
}

TEST_F(RealtimePriorityTest, GrantedDirectlyRealtimeKitIsNotAsked) {
  testsupport::PrivateSystemBus bus;
  testsupport::ScopedEnv systemBus("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str());
  testsupport::FakeRealtimeKit kit(bus.address(), 20, rtTimeBelowTheCurrentLimit());
  const rlimit before = realtimeTime();
  std::optional<int> askedPriority;
  const Requested requested = requestForAnotherThread(10, [&](const ThreadIdentity&, int priority) {
    askedPriority = priority;
    return 0;
  });
  EXPECT_EQ(requested.grant.way, RealtimeGrant::Way::direct);
  EXPECT_EQ(requested.grant.priority, 10);
  EXPECT_EQ(askedPriority, 10);
  EXPECT_EQ(requested.grant.describe(), "realtime priority 10 set directly");
  EXPECT_TRUE(kit.requests().empty());
  EXPECT_EQ(kit.propertyReads(), 0);
  EXPECT_EQ(realtimeTime().rlim_cur, before.rlim_cur) << "no limit is set when the service is not asked";
  EXPECT_EQ(realtimeTime().rlim_max, before.rlim_max);
}

// Without the service (no bus at all, a bus without it, a service that refuses or grants no
// priority) the request ends in an answer that says why, never in a failure.
TEST_F(RealtimePriorityTest, WithoutRealtimeKitTheThreadPlaysOnAndTheAnswerSaysWhy) {
  enum class Setting { noBus, noService, refusingService, noPriorityGranted };
  struct Case {
    Setting setting;
    const char* name;
    const char* says;
  };
  for (const Case& c : {Case{Setting::noBus, "no bus", "no system bus"},
                        Case{Setting::noService, "no service", "org.freedesktop.DBus.Error.ServiceUnknown"},
                        Case{Setting::refusingService, "a refusal", "org.freedesktop.DBus.Error.AccessDenied"},
                        Case{Setting::noPriorityGranted, "maximum 0", "its maximum is 0"}}) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir empty("no-bus");
    std::optional<testsupport::PrivateSystemBus> bus;
    if (c.setting != Setting::noBus) bus.emplace();
    const std::string address = bus ? bus->address() : "unix:path=" + (empty / "system_bus_socket").string();
    testsupport::ScopedEnv systemBus("DBUS_SYSTEM_BUS_ADDRESS", address.c_str());
    std::optional<testsupport::FakeRealtimeKit> kit;
    if (c.setting == Setting::refusingService) kit.emplace(address, 20, rtTimeBelowTheCurrentLimit(), true);
    if (c.setting == Setting::noPriorityGranted) kit.emplace(address, 0, rtTimeBelowTheCurrentLimit());
    RefusedDirectly direct;

    const Requested requested = requestForAnotherThread(10, std::ref(direct));

    EXPECT_EQ(requested.grant.way, RealtimeGrant::Way::none);
    EXPECT_EQ(requested.grant.priority, 0);
    const std::string line = requested.grant.describe();
    EXPECT_EQ(line.find('\n'), std::string::npos) << "one line for the log";
    EXPECT_NE(line.find("no realtime priority"), std::string::npos) << line;
    EXPECT_NE(line.find("Operation not permitted"), std::string::npos) << "why the direct way failed: " << line;
    EXPECT_NE(line.find(c.says), std::string::npos) << line;
    if (c.setting == Setting::noPriorityGranted) {
      EXPECT_TRUE(kit->requests().empty());
    }
  }
}

}  // namespace
}  // namespace platform::audio
