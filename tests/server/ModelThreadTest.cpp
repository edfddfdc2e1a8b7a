#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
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

// A stream of new key-0 jobs that never ends (each one that runs posts the next, as new requests
// keep coming) does not keep an earlier job with a higher key waiting: once the bound of later jobs
// has run before it, it runs. Counted in turns, whatever the machine's speed.
TEST(ModelThread, NewJobsWithLowerKeysPassAWaitingJobNoMoreThanTheBound) {
  constexpr int kFloodLimit = 1000;  // ends the stream once the test has its answer
  std::mutex mutex;
  int floodRun = 0;
  std::optional<int> floodRunBeforeIt;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  {
    std::function<void()> flood;  // before the thread: queued copies may run as it ends
    ModelThread modelThread;
    modelThread.post([released] { released.wait(); });
    modelThread.post([&] {
      std::lock_guard lock(mutex);
      floodRunBeforeIt = floodRun;
    }, 5);
    flood = [&] {
      {
        std::lock_guard lock(mutex);
        if (++floodRun >= kFloodLimit) return;
      }
      modelThread.post(flood, 0);
    };
    for (int i = 0; i < 3; ++i) modelThread.post(flood, 0);
    release.set_value();
    for (;;) {
      std::this_thread::sleep_for(1ms);
      std::lock_guard lock(mutex);
      if (floodRunBeforeIt || floodRun >= kFloodLimit) break;
    }
    std::lock_guard lock(mutex);
    floodRun = kFloodLimit;  // the stream stops before the thread ends
  }
  ASSERT_TRUE(floodRunBeforeIt.has_value());
  // Lower keys still go first, up to the bound.
  EXPECT_GE(*floodRunBeforeIt, 1);
  EXPECT_LE(*floodRunBeforeIt, static_cast<int>(ModelThread::kMostTimesPassedOver));
}

// A job passed over the bound times goes before lower keys; a job that came before it does not
// count as passing it, so a queue of older jobs with lower keys is served first.
TEST(ModelThread, OnlyJobsThatCameLaterCountAsPassingAWaitingJob) {
  static_assert(ModelThread::kMostTimesPassedOver < 6, "more later jobs than the bound are needed");
  std::vector<std::string> order;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  {
    ModelThread modelThread;
    modelThread.post([released] { released.wait(); });
    const auto record = [&order](std::string name) { return [&order, name] { order.push_back(name); }; };
    // Six older jobs with key 0 run first, all of them: they came before "waiting".
    for (int i = 1; i <= 6; ++i) modelThread.post(record("older " + std::to_string(i)), 0);
    modelThread.post(record("waiting"), 9);
    for (int i = 1; i <= 6; ++i) modelThread.post(record("later " + std::to_string(i)), 0);
    release.set_value();
  }
  std::vector<std::string> expected;
  for (int i = 1; i <= 6; ++i) expected.push_back("older " + std::to_string(i));
  for (std::uint32_t i = 1; i <= ModelThread::kMostTimesPassedOver; ++i) expected.push_back("later " + std::to_string(i));
  expected.push_back("waiting");
  for (std::uint32_t i = ModelThread::kMostTimesPassedOver + 1; i <= 6; ++i) expected.push_back("later " + std::to_string(i));
  EXPECT_EQ(order, expected);
}

}  // namespace
}  // namespace corvane::server
