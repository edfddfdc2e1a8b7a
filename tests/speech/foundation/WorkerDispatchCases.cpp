// Items handed to a fixed set of workers on a thread pool, built with ThreadSanitizer: first-in
// first-out hand-out of free workers, collection in finishing order, failures and cancellation that
// leave no item running, and a caller that runs its own items when the pool is busy.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "speech/foundation/WorkerDispatch.hpp"

namespace {

using namespace std::chrono_literals;
using vocastrand::ThreadPool;
using vocastrand::WorkerDispatch;

// Items that wait until the test releases them.
class Gates {
 public:
  void release(int item) {
    std::lock_guard lock(mutex_);
    released_.insert(item);
    changed_.notify_all();
  }
  void wait(int item) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return released_.count(item) != 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::set<int> released_;
};

struct Done {
  int item;
  int value;
};

TEST(WorkerDispatch, FreeWorkersAreHandedOutInTheOrderTheirItemsFinish) {
  ThreadPool pool(8);
  Gates gates, started;
  std::vector<std::pair<int, std::size_t>> collected;  // (item, worker) in finishing order
  std::vector<int> results(7, -1);
  WorkerDispatch<Done> dispatch(
      4,
      [&](Done&& done, std::size_t worker) {
        collected.emplace_back(done.item, worker);
        results[static_cast<std::size_t>(done.item)] = done.value;
      },
      {}, pool);
  // Each item is under way on a pool thread before the test waits for a worker (a waiting caller
  // would otherwise run an item not taken up yet itself, and wait at its gate).
  const auto item = [&](int k) {
    return [&gates, &started, k](std::size_t, std::stop_token) {
      started.release(k);
      gates.wait(k);
      return Done{k, k * 10};
    };
  };
  std::vector<std::size_t> workers;
  for (int k = 0; k < 4; ++k) {
    dispatch.awaitFreeWorker();
    workers.push_back(dispatch.start(item(k)));
    started.wait(k);
  }
  EXPECT_EQ(workers, (std::vector<std::size_t>{0, 1, 2, 3}));
  EXPECT_FALSE(dispatch.hasFreeWorker());
  EXPECT_EQ(dispatch.inFlight(), 4U);
  // Items 4, 5 and 6 go to the workers of items 2, 0 and 4, in the order those finish.
  gates.release(2);
  dispatch.awaitFreeWorker();
  EXPECT_EQ(dispatch.start(item(4)), 2U);
  started.wait(4);
  gates.release(0);
  dispatch.awaitFreeWorker();
  EXPECT_EQ(dispatch.start(item(5)), 0U);
  started.wait(5);
  gates.release(4);
  dispatch.awaitFreeWorker();
  EXPECT_EQ(dispatch.start(item(6)), 2U);
  started.wait(6);
  for (const int k : {6, 5, 3, 1}) gates.release(k);
  dispatch.drain();
  EXPECT_EQ(dispatch.inFlight(), 0U);
  ASSERT_GE(collected.size(), 3U);
  EXPECT_EQ(collected[0], (std::pair<int, std::size_t>{2, 2}));
  EXPECT_EQ(collected[1], (std::pair<int, std::size_t>{0, 0}));
  EXPECT_EQ(collected[2], (std::pair<int, std::size_t>{4, 2}));
  EXPECT_EQ(collected.size(), 7U);
  EXPECT_EQ(results, (std::vector<int>{0, 10, 20, 30, 40, 50, 60}));
}

TEST(WorkerDispatch, AWorkerRunsOneItemAtATime) {
  ThreadPool pool(8);
  constexpr std::size_t workers = 3;
  std::atomic<int> busy[workers] = {};
  std::atomic<bool> overlapped{false};
  int collected = 0;
  WorkerDispatch<int> dispatch(workers, [&](int&&, std::size_t) { ++collected; }, {}, pool);
  for (int k = 0; k < 60; ++k) {
    dispatch.awaitFreeWorker();
    dispatch.start([&](std::size_t worker, std::stop_token) {
      if (busy[worker].fetch_add(1) != 0) overlapped = true;
      std::this_thread::sleep_for(std::chrono::microseconds(100 + 37 * (worker + 1)));
      busy[worker].fetch_sub(1);
      return 0;
    });
  }
  dispatch.drain();
  EXPECT_EQ(collected, 60);
  EXPECT_FALSE(overlapped);
}

TEST(WorkerDispatch, AFailureReachesTheCallerAndNoItemOutlivesTheDispatch) {
  ThreadPool pool(4);
  std::atomic<int> running{0};
  std::promise<void> othersStarted;
  std::atomic<int> started{0};
  bool thrown = false;
  try {
    WorkerDispatch<int> dispatch(3, [](int&&, std::size_t) {}, {}, pool);
    for (int k = 0; k < 2; ++k) {
      dispatch.start([&](std::size_t, std::stop_token stop) {
        ++running;
        if (++started == 2) othersStarted.set_value();
        while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(5ms);  // still busy after the stop
        --running;
        return 0;
      });
    }
    othersStarted.get_future().wait();
    dispatch.start([](std::size_t, std::stop_token) -> int { throw std::runtime_error("window failed"); });
    dispatch.drain();
  } catch (const std::runtime_error& error) {
    thrown = std::string(error.what()) == "window failed";
    EXPECT_EQ(running.load(), 0);  // the dispatch stopped and awaited the other items first
  }
  EXPECT_TRUE(thrown);
}

TEST(WorkerDispatch, CancellingTheCallerStopsTheItemsAndDrainThrows) {
  ThreadPool pool(4);
  std::stop_source caller;
  std::atomic<int> running{0};
  std::atomic<int> started{0};
  std::promise<void> allStarted;
  bool cancelled = false;
  try {
    WorkerDispatch<int> dispatch(2, [](int&&, std::size_t) {}, caller.get_token(), pool);
    for (int k = 0; k < 2; ++k) {
      dispatch.start([&](std::size_t, std::stop_token stop) {
        ++running;
        if (++started == 2) allStarted.set_value();
        while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
        --running;
        return 0;
      });
    }
    allStarted.get_future().wait();
    caller.request_stop();
    dispatch.drain();
  } catch (const platform::CancellationError&) {
    cancelled = true;
    EXPECT_EQ(running.load(), 0);
  }
  EXPECT_TRUE(cancelled);
}

TEST(WorkerDispatch, TheCallerRunsItsItemsWhileThePoolIsBusy) {
  ThreadPool pool(1);
  std::promise<void> unblock;
  std::shared_future<void> unblocked = unblock.get_future().share();
  auto blocker = pool.submit([unblocked](std::stop_token) { unblocked.wait(); });
  std::vector<std::thread::id> ranOn;
  std::mutex mutex;
  std::vector<int> values;
  {
    WorkerDispatch<int> dispatch(2, [&](int&& value, std::size_t) { values.push_back(value); }, {}, pool);
    for (int k = 0; k < 5; ++k) {
      dispatch.awaitFreeWorker();
      dispatch.start([&, k](std::size_t, std::stop_token) {
        std::lock_guard lock(mutex);
        ranOn.push_back(std::this_thread::get_id());
        return k;
      });
    }
    dispatch.drain();
  }
  unblock.set_value();
  blocker.get();
  EXPECT_EQ(values.size(), 5U);
  for (const auto& id : ranOn) EXPECT_EQ(id, std::this_thread::get_id());
}

}  // namespace
