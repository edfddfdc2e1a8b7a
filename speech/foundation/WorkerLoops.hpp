#pragma once
// Runs items 0, 1, 2, ... on a fixed set of workers (say, model managers): each worker runs a loop
// on one thread (by default of the package's shared pool) that takes the next item as soon as it
// has finished its last one. No item waits for the calling thread to hand it out, and a worker's
// items all run on the same thread, which keeps that thread's warm state (the model runtime's,
// the allocator's) with the worker. Items are taken in index order; a worker runs one at a time.
//
// The calling thread hears of each item as it is taken (`taken`, in index order) and receives each
// result as it finishes (`collect`, in finishing order). Both run on the calling thread only, so
// they need no lock. A loop that no pool thread has taken up while the caller waited a couple of
// milliseconds runs on the calling thread, which then hears and collects between its own items:
// a call made from inside a pool task, or on a busy pool, cannot starve.
//
// Failures and cancellation: the first item to fail stops the loops (their stop token is
// requested, and no further item is taken) and its exception is rethrown once every loop has
// ended. When the caller's `stop` is requested, the loops stop the same way and the call throws
// platform::CancellationError (or the failure of an item that the stop made fail). An exception
// from `taken` or `collect` stops the loops too and is rethrown once they have ended. No loop
// outlives the call.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <stop_token>
#include <utility>
#include <vector>

#include "platform/core/DomainError.hpp"
#include "speech/foundation/ThreadPool.hpp"

namespace vocastrand {

template <class Result>
class WorkerLoops {
 public:
  using Run = std::function<Result(std::size_t item, std::size_t worker, std::stop_token)>;
  using Taken = std::function<void(std::size_t item)>;
  using Collect = std::function<void(std::size_t item, Result&& result)>;

  // Runs `itemCount` items on `workerCount` workers (at least one) and returns once every item has
  // been collected (see above for failures and cancellation).
  static void run(std::size_t workerCount, std::size_t itemCount, const Run& run, const Taken& taken,
                  const Collect& collect, std::stop_token stop = {}, ThreadPool& pool = ThreadPool::shared()) {
    auto shared = std::make_shared<Shared>();
    shared->run = &run;
    shared->itemCount = itemCount;
    shared->loops.assign(std::max<std::size_t>(workerCount, 1), LoopState::waiting);
    std::stop_callback relay(stop, [shared] {
      std::lock_guard lock(shared->mutex);
      shared->stop.request_stop();
      shared->changed.notify_all();
    });
    for (std::size_t worker = 0; worker < shared->loops.size(); ++worker) {
      (void)pool.submit([shared, worker](std::stop_token) {
        if (claim(*shared, worker)) runLoop(*shared, worker, {});
      });
    }
    Caller caller{*shared, taken, collect};
    std::exception_ptr callerFailure;
    try {
      caller.follow();
    } catch (...) {
      callerFailure = std::current_exception();
    }
    std::exception_ptr failure;
    {
      // Wind down: no loop starts from now on, and the running ones end before the call does.
      std::unique_lock lock(shared->mutex);
      if (callerFailure) shared->stop.request_stop();
      for (LoopState& state : shared->loops) {
        if (state == LoopState::waiting) state = LoopState::ended;
      }
      shared->changed.wait(lock, [&] { return shared->running == 0; });
      shared->run = nullptr;
      // The failure leaves the shared state, which a late pool job may be the last to release.
      failure = std::exchange(shared->failure, nullptr);
    }
    if (callerFailure) std::rethrow_exception(callerFailure);
    if (failure) std::rethrow_exception(failure);
    platform::throwIfCancelled(stop.stop_requested());
    if (caller.collected != itemCount) throw std::logic_error("WorkerLoops: an item was left undone");
  }

 private:
  enum class LoopState { waiting, running, ended };

  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    const Run* run = nullptr;  // the caller's; called only by loops that run while the call waits
    std::size_t itemCount = 0;
    std::size_t next = 0;  // items taken so far
    std::deque<std::pair<std::size_t, Result>> finished;
    std::exception_ptr failure;
    std::vector<LoopState> loops;
    std::size_t running = 0;
    std::stop_source stop;
  };

  // Marks `worker`'s loop as running unless it has started or been dropped already.
  static bool claim(Shared& shared, std::size_t worker) {
    std::lock_guard lock(shared.mutex);
    if (shared.loops[worker] != LoopState::waiting) return false;
    shared.loops[worker] = LoopState::running;
    ++shared.running;
    return true;
  }

  // Takes and runs items until none is left or the loops stop; `between` (on the calling thread
  // only) runs after each item.
  static void runLoop(Shared& shared, std::size_t worker, const std::function<void()>& between) {
    struct Ended {
      Shared& shared;
      std::size_t worker;
      ~Ended() {
        std::lock_guard lock(shared.mutex);
        shared.loops[worker] = LoopState::ended;
        --shared.running;
        shared.changed.notify_all();
      }
    } ended{shared, worker};
    for (;;) {
      std::size_t item = 0;
      {
        std::lock_guard lock(shared.mutex);
        if (shared.stop.stop_requested() || shared.next >= shared.itemCount) return;
        item = shared.next++;
        shared.changed.notify_all();
      }
      try {
        Result result = (*shared.run)(item, worker, shared.stop.get_token());
        std::lock_guard lock(shared.mutex);
        shared.finished.emplace_back(item, std::move(result));
        shared.changed.notify_all();
      } catch (...) {
        std::lock_guard lock(shared.mutex);
        if (!shared.failure) shared.failure = std::current_exception();
        shared.stop.request_stop();
        shared.changed.notify_all();
        return;
      }
      if (between) between();
    }
  }

  // The calling thread's part: hearing, collecting, and running a loop the pool has not taken up.
  struct Caller {
    Shared& shared;
    const Taken& taken;
    const Collect& collect;
    std::size_t heard = 0;
    std::size_t collected = 0;

    // Hears every item taken and collects every result finished so far; true when it did anything.
    bool catchUp(std::unique_lock<std::mutex>& lock) {
      bool any = false;
      for (;;) {
        if (heard < shared.next) {
          const std::size_t item = heard++;
          lock.unlock();
          if (taken) taken(item);
          lock.lock();
        } else if (!shared.finished.empty()) {
          auto done = std::move(shared.finished.front());
          shared.finished.pop_front();
          ++collected;
          lock.unlock();
          collect(done.first, std::move(done.second));
          lock.lock();
        } else {
          return any;
        }
        any = true;
      }
    }

    void follow() {
      std::unique_lock lock(shared.mutex);
      for (;;) {
        catchUp(lock);
        const bool workLeft = shared.next < shared.itemCount && !shared.stop.stop_requested();
        std::size_t waiting = shared.loops.size();
        for (std::size_t worker = 0; worker < shared.loops.size(); ++worker) {
          if (shared.loops[worker] == LoopState::waiting) {
            waiting = worker;
            break;
          }
        }
        if (!workLeft && shared.running == 0) return;
        if (!workLeft || waiting == shared.loops.size()) {
          shared.changed.wait(lock);
          continue;
        }
        // Work is left and a loop waits for a pool thread: give the pool a moment, then run it here.
        if (shared.changed.wait_for(lock, helpAfter) == std::cv_status::no_timeout) continue;
        if (shared.loops[waiting] != LoopState::waiting) continue;
        shared.loops[waiting] = LoopState::running;
        ++shared.running;
        lock.unlock();
        runLoop(shared, waiting, [this] {
          std::unique_lock inner(shared.mutex);
          catchUp(inner);
        });
        lock.lock();
      }
    }
  };

  // How long a waiting caller leaves a loop to the pool before running it itself.
  static constexpr std::chrono::milliseconds helpAfter{2};
};

}  // namespace vocastrand
