// The shared thread pool, built with ThreadSanitizer: results in submission order, stop between
// tasks, failures carried to the caller, and a shutdown that no task outlives. A data race aborts
// the program.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "speech/foundation/ThreadPool.hpp"

namespace {

using namespace std::chrono_literals;
using vocastrand::ThreadPool;
using Task = std::function<int(std::stop_token)>;

TEST(ThreadPool, ResultsComeBackInSubmissionOrder) {
  struct Case {
    std::size_t threads;
    int tasks;
    bool laterTasksFinishFirst;
  };
  const Case cases[] = {{1, 1, false}, {1, 20, true}, {3, 0, false}, {3, 40, true}, {8, 200, false}, {8, 9, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE("threads " + std::to_string(c.threads) + ", tasks " + std::to_string(c.tasks));
    ThreadPool pool(c.threads);
    std::vector<Task> tasks;
    for (int k = 0; k < c.tasks; ++k) {
      tasks.push_back([k, &c](std::stop_token) {
        if (c.laterTasksFinishFirst) std::this_thread::sleep_for(std::chrono::microseconds(50 * (c.tasks - k)));
        return k * k;
      });
    }
    const std::vector<int> results = pool.runAll(std::move(tasks));
    ASSERT_EQ(results.size(), static_cast<std::size_t>(c.tasks));
    for (int k = 0; k < c.tasks; ++k) EXPECT_EQ(results[k], k * k) << k;
  }
}

TEST(ThreadPool, TasksRunOnTheSameLongLivedThreadsAndTheCaller) {
  ThreadPool pool(3);
  EXPECT_EQ(pool.threadCount(), 3u);
  std::mutex mutex;
  std::set<std::thread::id> seen;
  for (int round = 0; round < 5; ++round) {
    std::vector<std::function<void(std::stop_token)>> tasks(50, [&](std::stop_token) {
      std::this_thread::sleep_for(100us);
      std::lock_guard lock(mutex);
      seen.insert(std::this_thread::get_id());
    });
    pool.runAll(std::move(tasks));
  }
  // Three workers and the calling thread, whatever the number of tasks and rounds.
  EXPECT_LE(seen.size(), 4u);
  EXPECT_GE(seen.size(), 2u);
}

TEST(ThreadPool, StopIsHonouredBetweenTasks) {
  struct Case {
    const char* name;
    bool stopBeforeTheCall;
    int stoppingTask;  // -1: none
  };
  const Case cases[] = {
      {"stop before the call", true, -1},
      {"stop from the first task", false, 0},
      {"stop from a middle task", false, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ThreadPool pool(2);
    std::stop_source stop;
    if (c.stopBeforeTheCall) stop.request_stop();
    std::atomic<int> started{0};
    std::atomic<int> sawTheStop{0};
    // How many had started once the stop was requested: on a loaded machine the other threads may
    // run several tasks while the stopping one waits between its start and its request.
    std::atomic<int> startedWhenStopped{-1};
    constexpr int count = 200;
    std::vector<Task> tasks;
    for (int k = 0; k < count; ++k) {
      tasks.push_back([&, k](std::stop_token token) {
        ++started;
        if (k == c.stoppingTask) {
          stop.request_stop();
          startedWhenStopped = started.load();
        }
        std::this_thread::sleep_for(200us);
        if (token.stop_requested()) ++sawTheStop;
        return k;
      });
    }
    EXPECT_THROW(pool.runAll(std::move(tasks), stop.get_token()), platform::CancellationError);
    if (c.stopBeforeTheCall) {
      EXPECT_EQ(started.load(), 0);
    } else {
      // Tasks already running when the stop came finish (and see it); none starts afterwards.
      EXPECT_GE(started.load(), c.stoppingTask + 1);
      // At most one more per thread: a task whose thread took it just before the request.
      EXPECT_LE(started.load(), startedWhenStopped.load() + 3);
      EXPECT_GE(sawTheStop.load(), 1);
    }
  }
}

struct CustomFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

TEST(ThreadPool, TheFirstFailureInSubmissionOrderReachesTheCaller) {
  struct Case {
    const char* name;
    std::vector<int> failing;  // tasks that throw, each "task <k>"
    int slowFailure;           // a failing task that takes longer than the others (-1: none)
    std::string expected;
  };
  const Case cases[] = {
      {"the first task", {0}, -1, "task 0"},
      {"the last task", {15}, -1, "task 15"},
      {"two tasks, the earlier one slower", {3, 9}, 3, "task 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ThreadPool pool(4);
    std::vector<Task> tasks;
    for (int k = 0; k < 16; ++k) {
      const bool fails = std::find(c.failing.begin(), c.failing.end(), k) != c.failing.end();
      tasks.push_back([k, fails, &c](std::stop_token) -> int {
        if (k == c.slowFailure) std::this_thread::sleep_for(20ms);
        if (fails) throw CustomFailure("task " + std::to_string(k));
        return k;
      });
    }
    try {
      pool.runAll(std::move(tasks));
      ADD_FAILURE() << "no exception";
    } catch (const CustomFailure& failure) {
      EXPECT_EQ(std::string(failure.what()), c.expected);
    }
  }
}

TEST(ThreadPool, SubmitCarriesResultsFailuresAndStops) {
  ThreadPool pool(2);
  auto value = pool.submit([](std::stop_token) { return std::string("done"); });
  auto failure = pool.submit([](std::stop_token) -> int { throw CustomFailure("broken"); });
  std::stop_source stopped;
  stopped.request_stop();
  std::atomic<bool> ran{false};
  auto cancelled = pool.submit([&](std::stop_token) { ran = true; }, stopped.get_token());
  EXPECT_EQ(value.get(), "done");
  EXPECT_THROW(failure.get(), CustomFailure);
  EXPECT_THROW(cancelled.get(), platform::CancellationError);
  EXPECT_FALSE(ran.load());
}

TEST(ThreadPool, AGroupStartedInsideATaskFinishesOnABusyPool) {
  ThreadPool pool(1);
  auto outer = pool.submit([&pool](std::stop_token) {
    std::vector<Task> inner;
    for (int k = 0; k < 5; ++k) inner.push_back([k](std::stop_token) { return k + 1; });
    int sum = 0;
    for (int v : pool.runAll(std::move(inner))) sum += v;
    return sum;
  });
  EXPECT_EQ(outer.get(), 15);
}

TEST(ThreadPool, ShutdownDropsQueuedTasksAndWaitsForRunningOnes) {
  struct Case {
    std::size_t threads;
    int queued;
  };
  const Case cases[] = {{1, 5}, {3, 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE("threads " + std::to_string(c.threads));
    std::atomic<int> running{0};
    std::atomic<int> finished{0};
    std::atomic<int> sawTheStop{0};
    std::atomic<int> queuedRan{0};
    std::vector<std::future<void>> blockers;
    std::vector<std::future<void>> queued;
    {
      ThreadPool pool(c.threads);
      std::latch allRunning(static_cast<std::ptrdiff_t>(c.threads));
      for (std::size_t k = 0; k < c.threads; ++k) {
        blockers.push_back(pool.submit([&](std::stop_token token) {
          ++running;
          allRunning.count_down();
          while (!token.stop_requested()) std::this_thread::sleep_for(100us);
          ++sawTheStop;
          std::this_thread::sleep_for(5ms);  // still busy after the stop: the pool must wait
          ++finished;
        }));
      }
      allRunning.wait();
      for (int k = 0; k < c.queued; ++k) queued.push_back(pool.submit([&](std::stop_token) { ++queuedRan; }));
    }
    // The pool is gone: every task that ran has returned, none of the queued ones started.
    EXPECT_EQ(finished.load(), static_cast<int>(c.threads));
    EXPECT_EQ(sawTheStop.load(), static_cast<int>(c.threads));
    EXPECT_EQ(queuedRan.load(), 0);
    for (auto& blocker : blockers) EXPECT_NO_THROW(blocker.get());
    for (auto& future : queued) EXPECT_THROW(future.get(), platform::CancellationError);
  }
}

TEST(ThreadPool, TheSharedPoolIsOneFixedPool) {
  ThreadPool& pool = ThreadPool::shared();
  EXPECT_EQ(&pool, &ThreadPool::shared());
  EXPECT_GE(pool.threadCount(), 1u);
  std::vector<Task> tasks;
  for (int k = 0; k < 32; ++k) tasks.push_back([k](std::stop_token) { return 2 * k; });
  const auto results = pool.runAll(std::move(tasks));
  for (int k = 0; k < 32; ++k) EXPECT_EQ(results[k], 2 * k);
}

}  // namespace
