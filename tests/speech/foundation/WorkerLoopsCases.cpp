// Items run by per-worker loops on a thread pool, built with ThreadSanitizer: index-order taking,
// one item at a time per worker on one thread, hearing and collecting on the calling thread,
// failures, cancellation and failing callbacks that leave no loop running, and a caller that runs
// the loops itself while the pool is busy.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "speech/foundation/WorkerLoops.hpp"

namespace {

using namespace std::chrono_literals;
using vocastrand::ThreadPool;
using vocastrand::WorkerLoops;

// Forty items on three workers. Work runs on pool threads or the caller, so its records need the
// mutex or atomics; the two callbacks write without a lock because they must run on the calling
// thread, which the last check confirms.
TEST(WorkerLoops, EachWorkerTakesTheNextItemInOrderOnItsOwnThread) {
  ThreadPool pool(8);
  constexpr std::size_t workers = 3;
  constexpr std::size_t items = 40;
  // Items now running for each worker; a non-zero value before the increment means two overlapped.
  std::atomic<int> busy[workers] = {};
  std::atomic<bool> overlapped{false};
  std::mutex mutex;
  std::map<std::size_t, std::set<std::thread::id>> threadsOf;  // worker -> threads its items ran on
  std::vector<std::size_t> startOrder;
  std::vector<std::size_t> heard;
  std::vector<int> results(items, -1);
  std::set<std::thread::id> callbackThreads;
  WorkerLoops<int>::run(
      workers, items,
      [&](std::size_t item, std::size_t worker, std::stop_token) {
        {
          // The lock covers only the bookkeeping. Held through the sleep, it would run the items
          // one by one and hide any overlap.
          std::lock_guard lock(mutex);
          threadsOf[worker].insert(std::this_thread::get_id());
          startOrder.push_back(item);
        }
        if (busy[worker].fetch_add(1) != 0) overlapped = true;
        // Uneven sleeps let neighbours finish out of order: items 0, 1 and 2 take 200, 380 and 560
        // microseconds.
        std::this_thread::sleep_for(std::chrono::microseconds(200 + 90 * ((item * 7) % 5)));
        busy[worker].fetch_sub(1);
        return static_cast<int>(item * 10);
      },
      [&](std::size_t item) {
        heard.push_back(item);
        callbackThreads.insert(std::this_thread::get_id());
      },
      [&](std::size_t item, int&& value) {
        // Stored by item index, so the result check does not depend on finishing order.
        results[item] = value;
        callbackThreads.insert(std::this_thread::get_id());
      },
      {}, pool);
  EXPECT_FALSE(overlapped);
  for (std::size_t k = 0; k < items; ++k) EXPECT_EQ(results[k], static_cast<int>(k * 10));
  std::vector<std::size_t> inOrder(items);
  for (std::size_t k = 0; k < items; ++k) inOrder[k] = k;
  // Compared unsorted: items must be heard in index order.
  EXPECT_EQ(heard, inOrder);
  // Every item ran once.
  std::vector<std::size_t> started = startOrder;
  // Sorted first, since a worker may take an item and then reach the mutex after a later one. A
  // repeated or lost item would still show.
  std::sort(started.begin(), started.end());
  EXPECT_EQ(started, inOrder);
  for (const auto& [worker, threads] : threadsOf) EXPECT_EQ(threads.size(), 1U) << "worker " << worker;
  EXPECT_EQ(callbackThreads, std::set<std::thread::id>{std::this_thread::get_id()});
}

// Item 5 throws while later items are still at work. The call must stop them, wait for their loops
// and only then pass the exception on.
TEST(WorkerLoops, AFailureStopsTheLoopsAndReachesTheCallerOnceTheyHaveEnded) {
  ThreadPool pool(4);
  std::atomic<int> running{0};
  std::atomic<std::size_t> highest{0};
  bool thrown = false;
  try {
    WorkerLoops<int>::run(
        3, 1000,
        [&](std::size_t item, std::size_t, std::stop_token stop) {
          ++running;
          std::size_t seen = highest.load();
          // Raises the maximum without a lock. A failed exchange reloads seen, so the loop ends
          // once this item is stored or a higher one is already there.
          while (item > seen && !highest.compare_exchange_weak(seen, item)) {
          }
          if (item == 5) {
            // The throw skips the decrement at the end, so it is done here; otherwise the count
            // could not return to zero.
            --running;
            throw std::runtime_error("window failed");
          }
          if (item > 5) {
            // Running when the failure comes: stopped, still busy a moment after.
            for (int k = 0; k < 200 && !stop.stop_requested(); ++k) std::this_thread::sleep_for(1ms);
            // Keeps the item busy after the stop, so a call that returned too early would find
            // running above zero.
            std::this_thread::sleep_for(3ms);
          }
          --running;
          return 0;
        },
        {}, [](std::size_t, int&&) {}, {}, pool);
  } catch (const std::runtime_error& error) {
    thrown = std::string(error.what()) == "window failed";
    EXPECT_EQ(running.load(), 0);  // every loop ended before the call did
  }
  EXPECT_TRUE(thrown);
  // With item 5 on one worker, the other two can hold items 6 and 7; the bound of 20 leaves slack
  // yet is far below 1000.
  EXPECT_LT(highest.load(), 20U);  // no item was taken once the loops had stopped
}

TEST(WorkerLoops, CancellingTheCallerStopsTheLoopsAndThrows) {
  ThreadPool pool(4);
  std::stop_source caller;
  std::atomic<int> running{0};
  std::atomic<int> taken{0};
  std::promise<void> bothRunning;
  // The caller is cancelled from another thread once both workers are under way.
  std::thread canceller([&] {
    // run() blocks the calling thread until its loops end, so the stop has to come from another
    // thread.
    bothRunning.get_future().wait();
    caller.request_stop();
  });
  bool cancelled = false;
  try {
    WorkerLoops<int>::run(
        2, 1000,
        [&](std::size_t, std::size_t, std::stop_token stop) {
          ++running;
          // Equals 2 for exactly one item, which matters because setting a promise twice throws.
          if (++taken == 2) bothRunning.set_value();
          while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
          --running;
          return 0;
        },
        {}, [](std::size_t, int&&) {}, caller.get_token(), pool);
  } catch (const platform::CancellationError&) {
    cancelled = true;
    EXPECT_EQ(running.load(), 0);
  }
  // Joined outside the try block, so it also happens after the cancellation is caught; destroying
  // a joinable thread would terminate the program.
  canceller.join();
  EXPECT_TRUE(cancelled);
  // Each of the two workers holds its first item until the stop, so a third would have been taken
  // after it.
  EXPECT_EQ(taken.load(), 2);  // nothing was taken after the stop
}

TEST(WorkerLoops, AFailingCollectStopsTheLoopsAndIsRethrown) {
  ThreadPool pool(4);
  std::atomic<int> running{0};
  bool thrown = false;
  try {
    WorkerLoops<int>::run(
        3, 500,
        [&](std::size_t, std::size_t, std::stop_token) {
          ++running;
          std::this_thread::sleep_for(1ms);
          --running;
          return 1;
        },
        {},
        [](std::size_t item, int&&) {
          // The failure comes from the callback rather than the work, with a type of its own so
          // that the catch below cannot mistake it.
          if (item >= 2) throw std::invalid_argument("report failed");
        },
        {}, pool);
  } catch (const std::invalid_argument&) {
    thrown = true;
    EXPECT_EQ(running.load(), 0);
  }
  EXPECT_TRUE(thrown);
}

TEST(WorkerLoops, TheCallerRunsTheLoopsWhileThePoolIsBusy) {
  ThreadPool pool(1);
  std::promise<void> unblock;
  std::shared_future<void> unblocked = unblock.get_future().share();
  // Takes the pool's only thread until unblock is set, which happens after run() returns. If run()
  // needed a pool thread to finish, the test would hang.
  auto blocker = pool.submit([unblocked](std::stop_token) { unblocked.wait(); });
  std::mutex mutex;
  std::set<std::thread::id> ranOn;
  std::vector<std::size_t> heard;
  std::vector<int> values;
  WorkerLoops<int>::run(
      2, 6,
      [&](std::size_t item, std::size_t, std::stop_token) {
        std::lock_guard lock(mutex);
        ranOn.insert(std::this_thread::get_id());
        return static_cast<int>(item);
      },
      [&](std::size_t item) { heard.push_back(item); }, [&](std::size_t, int&& value) { values.push_back(value); },
      {}, pool);
  unblock.set_value();
  blocker.get();
  // One thread runs everything here, so even the collected values arrive in index order without
  // sorting.
  EXPECT_EQ(values, (std::vector<int>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(heard, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(ranOn, std::set<std::thread::id>{std::this_thread::get_id()});
}

TEST(WorkerLoops, NoItemsMeansNoCalls) {
  ThreadPool pool(2);
  bool called = false;
  // Four workers but no items: run() must return without calling the work or either callback. The
  // comma expression records a call and still returns an int.
  WorkerLoops<int>::run(
      4, 0, [&](std::size_t, std::size_t, std::stop_token) { return called = true, 0; },
      [&](std::size_t) { called = true; }, [&](std::size_t, int&&) { called = true; }, {}, pool);
  EXPECT_FALSE(called);
}

}  // namespace
