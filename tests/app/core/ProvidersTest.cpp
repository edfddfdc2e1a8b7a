// The liveness probe of the local voice server: what it answers for a server that is up, one that
// answers otherwise and none at all, and that probes asked for together or one after another are
// each answered exactly once.
#include "app/core/Providers.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

#include "tests/support/Network.hpp"

namespace corvane::app {
namespace {

using namespace std::chrono_literals;

// The answers of the probes started so far, in the order they came.
class Answers {
 public:
  std::function<void(bool)> collector() {
    return [this](bool up) {
      std::lock_guard lock(mutex_);
      answers_.push_back(up);
      arrived_.notify_all();
    };
  }
  // Waits up to a minute until `count` answers came; returns them.
  std::vector<bool> await(std::size_t count) {
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, 60s, [&] { return answers_.size() >= count; });
    return answers_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<bool> answers_;
};

TEST(LoopbackProbeTest, OnlyAServerAnswering200IsUp) {
  struct Case {
    const char* what;
    std::optional<int> status;  // none: nothing listens on the port
    bool up;
  };
  for (const Case& c : {Case{"200", 200, true}, Case{"503", 503, false}, Case{"404", 404, false},
                        Case{"500", 500, false}, Case{"nothing listening", std::nullopt, false}}) {
    std::optional<testsupport::LoopbackHttpEndpoint> server;
    std::optional<testsupport::ReservedLoopbackPort> nothingListens;
    int port = 0;
    if (c.status) {
      server.emplace(*c.status);
      port = server->port();
    } else {
      port = nothingListens.emplace().number();
    }
    const auto probe = loopbackProbe(port);
    Answers answers;
    probe->probe(answers.collector());
    EXPECT_EQ(answers.await(1), std::vector<bool>{c.up}) << c.what;
  }
}

TEST(LoopbackProbeTest, EveryProbeIsAnsweredOnceWhetherAskedTogetherOrInTurn) {
  std::optional<testsupport::LoopbackHttpEndpoint> server(std::in_place, 200);
  const int port = server->port();
  const auto probe = loopbackProbe(port);
  Answers answers;
  // Asked together: some while a request is under way.
  for (int i = 0; i < 5; ++i) probe->probe(answers.collector());
  EXPECT_EQ(answers.await(5), std::vector<bool>(5, true));
  // In turn, as the poll asks: the same probe keeps answering, and follows the server going away.
  probe->probe(answers.collector());
  EXPECT_EQ(answers.await(6).size(), 6u);
  server.reset();
  probe->probe(answers.collector());
  const std::vector<bool> all = answers.await(7);
  ASSERT_EQ(all.size(), 7u);
  EXPECT_TRUE(all[5]);
  EXPECT_FALSE(all[6]);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(answers.await(7).size(), 7u) << "a probe was answered twice";
}

}  // namespace
}  // namespace corvane::app
