#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "server/ModelThread.hpp"

namespace corvane::server {
namespace {

using namespace std::chrono_literals;

TEST(ModelThread, CallsFromManyThreadsRunOneAtATimeOnOneThreadOfItsOwn) {
  ModelThread modelThread;
  std::mutex mutex;
  std::set<std::thread::id> runners;
  std::atomic<int> running = 0;
  std::atomic<int> mostAtOnce = 0;
  std::vector<std::thread> callers;
  std::vector<int> results(8, 0);
  for (int caller = 0; caller < 8; ++caller) {
    callers.emplace_back([&, caller] {
      results[static_cast<std::size_t>(caller)] = modelThread.run([&, caller] {
        const int now = ++running;
        mostAtOnce = std::max(mostAtOnce.load(), now);
        std::this_thread::sleep_for(2ms);
        {
          std::lock_guard lock(mutex);
          runners.insert(std::this_thread::get_id());
        }
        --running;
        return caller * caller;
      });
    });
  }
  std::set<std::thread::id> callerIds;
  for (auto& caller : callers) {
    callerIds.insert(caller.get_id());
    caller.join();
  }
  ASSERT_EQ(runners.size(), 1u);
  EXPECT_FALSE(callerIds.contains(*runners.begin()));
  EXPECT_NE(*runners.begin(), std::this_thread::get_id());
  EXPECT_EQ(mostAtOnce.load(), 1);
  for (int caller = 0; caller < 8; ++caller) EXPECT_EQ(results[static_cast<std::size_t>(caller)], caller * caller);
}

TEST(ModelThread, RunHandsBackTheJobsExceptionAndTheThreadGoesOn) {
  ModelThread modelThread;
  EXPECT_THROW(modelThread.run([]() -> int { throw std::runtime_error("model failed"); }), std::runtime_error);
  modelThread.post([] { throw std::runtime_error("background work failed"); });
  EXPECT_EQ(modelThread.run([] { return std::string("still serving"); }), "still serving");
}

TEST(ModelThread, JobsRunInTheOrderTheyCameAndQueuedOnesRunBeforeTheEnd) {
  std::vector<int> order;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  {
    ModelThread modelThread;
    modelThread.post([released] { released.wait(); });  // holds the thread while the rest queue up
    for (int job = 1; job <= 5; ++job) modelThread.post([&order, job] { order.push_back(job); });
    release.set_value();
  }
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4, 5}));
}

// The job with the lowest key goes first; among equal keys the one that came first.
TEST(ModelThread, JobsWithLowerKeysGoFirstAndEqualKeysKeepTheirOrder) {
  std::vector<int> order;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  {
    ModelThread modelThread;
    modelThread.post([released] { released.wait(); });
    const std::vector<std::pair<int, std::uint64_t>> jobs = {{1, 30}, {2, 10}, {3, 20}, {4, 10}, {5, 0}, {6, 30}};
    for (const auto& [job, key] : jobs) modelThread.post([&order, job = job] { order.push_back(job); }, key);
    release.set_value();
  }
  EXPECT_EQ(order, (std::vector<int>{5, 2, 4, 3, 1, 6}));
}

}  // namespace
}  // namespace corvane::server
