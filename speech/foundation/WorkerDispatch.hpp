#pragma once
// Hands work items, in the order given, to a fixed set of workers (say, model managers) that each
// take at most one item at a time, and runs every item on a thread pool (by default the package's
// shared pool, whose threads live as long as the process).
//
// Workers are handed out first-in first-out: at first 0, 1, 2, ..., afterwards in the order their
// items finish. Finished items are collected one at a time on the calling thread, in the order
// they finish, through the `collect` function given at construction; nothing else touches the
// caller's state, so `collect` needs no lock.
//
// While the caller waits for an item to finish and one of its items has not been taken up by a
// pool thread within a couple of milliseconds, the caller runs that item itself, so a dispatch
// started from inside a pool task (or on a busy pool) cannot starve.
//
// Failures and cancellation: an item's exception is rethrown by the call that collects it (the
// first to finish with one wins). Every item receives a stop token that is requested when the
// caller's `stop` is requested or the dispatch goes away; destroying the dispatch (for instance
// while an exception leaves the caller) drops the items not started yet and waits for the running
// ones to return, so no item outlives it. drain() checks the caller's `stop` before each wait and
// throws platform::CancellationError.
//
// One dispatch is used from one thread; items run on any thread.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <utility>

#include "platform/core/DomainError.hpp"
#include "speech/foundation/ThreadPool.hpp"

namespace vocastrand {

template <class Result>
class WorkerDispatch {
 public:
  using Task = std::function<Result(std::stop_token)>;
  using Collect = std::function<void(Result&& result, std::size_t worker)>;

  // `workerCount` workers (at least one).
  WorkerDispatch(std::size_t workerCount, Collect collect, std::stop_token stop = {},
                 ThreadPool& pool = ThreadPool::shared())
      : collect_(std::move(collect)),
        stop_(stop),
        pool_(pool),
        shared_(std::make_shared<Shared>()),
        onCallerStop_(stop, StopRelay{shared_}) {
    for (std::size_t worker = 0; worker < std::max<std::size_t>(workerCount, 1); ++worker) free_.push_back(worker);
  }

  // Stops the items still running, drops the ones not started and waits for the running ones.
  ~WorkerDispatch() {
    std::unique_lock lock(shared_->mutex);
    shared_->stop.request_stop();
    shared_->pending.clear();
    shared_->changed.wait(lock, [this] { return shared_->running == 0; });
  }
  WorkerDispatch(const WorkerDispatch&) = delete;
  WorkerDispatch& operator=(const WorkerDispatch&) = delete;

  std::size_t inFlight() const noexcept { return inFlight_; }
  bool hasFreeWorker() const noexcept { return !free_.empty(); }

  // While no worker is free and an item is in flight, collects the next finished item.
  void awaitFreeWorker() {
    while (free_.empty() && inFlight_ > 0) collectNext();
  }

  // Starts `task` on the first free worker and returns that worker. With no free worker and
  // nothing in flight (which a caller that awaits a free worker first never meets), worker 0 is
  // put back on the free list first.
  std::size_t start(std::function<Result(std::size_t worker, std::stop_token)> task) {
    if (free_.empty()) free_.push_back(0);
    const std::size_t worker = free_.front();
    free_.pop_front();
    auto item = std::make_shared<Item>();
    item->worker = worker;
    item->run = [task = std::move(task), worker](std::stop_token token) { return task(worker, token); };
    {
      std::lock_guard lock(shared_->mutex);
      shared_->pending.push_back(item);
    }
    ++inFlight_;
    std::weak_ptr<Item> weak = item;
    (void)pool_.submit([shared = shared_, weak](std::stop_token) { runIfUnclaimed(*shared, weak.lock()); });
    return worker;
  }

  // Collects every item in flight, checking the caller's stop before each wait.
  void drain() {
    while (inFlight_ > 0) {
      platform::throwIfCancelled(stop_.stop_requested());
      collectNext();
    }
  }

 private:
  struct Item {
    std::size_t worker = 0;
    Task run;
    std::optional<Result> result;
    std::exception_ptr failure;
  };

  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::shared_ptr<Item>> pending;   // started, not yet taken up by any thread
    std::deque<std::shared_ptr<Item>> finished;  // in the order they finished
    std::size_t running = 0;
    std::stop_source stop;
  };

  struct StopRelay {
    std::shared_ptr<Shared> shared;
    void operator()() const noexcept { shared->stop.request_stop(); }
  };

  // Takes `item` off the pending list and runs it, unless another thread took it or the dispatch
  // dropped it.
  static void runIfUnclaimed(Shared& shared, const std::shared_ptr<Item>& item) {
    if (!item) return;
    {
      std::lock_guard lock(shared.mutex);
      auto found = std::find(shared.pending.begin(), shared.pending.end(), item);
      if (found == shared.pending.end()) return;
      shared.pending.erase(found);
      ++shared.running;
    }
    runClaimed(shared, item);
  }

  static void runClaimed(Shared& shared, const std::shared_ptr<Item>& item) {
    try {
      item->result.emplace(item->run(shared.stop.get_token()));
    } catch (...) {
      item->failure = std::current_exception();
    }
    item->run = nullptr;  // what the task captured (its buffers) goes now, not at collection
    std::lock_guard lock(shared.mutex);
    shared.finished.push_back(item);
    --shared.running;
    shared.changed.notify_all();
  }

  void collectNext() {
    std::shared_ptr<Item> done;
    {
      std::unique_lock lock(shared_->mutex);
      for (;;) {
        if (!shared_->finished.empty()) {
          done = std::move(shared_->finished.front());
          shared_->finished.pop_front();
          break;
        }
        if (!shared_->pending.empty()) {
          // Nothing finished yet and an item is waiting for a pool thread: give the pool a moment
          // to take it up (the caller stays free to hand out work), then run it here.
          shared_->changed.wait_for(lock, helpAfter);
          if (!shared_->finished.empty() || shared_->pending.empty()) continue;
          auto item = std::move(shared_->pending.front());
          shared_->pending.pop_front();
          ++shared_->running;
          lock.unlock();
          runClaimed(*shared_, item);
          lock.lock();
          continue;
        }
        if (shared_->running == 0) throw std::logic_error("WorkerDispatch: no item in flight");
        shared_->changed.wait(lock);
      }
    }
    --inFlight_;
    free_.push_back(done->worker);
    if (done->failure) std::rethrow_exception(done->failure);
    collect_(std::move(*done->result), done->worker);
  }

  // How long a waiting caller leaves an item to the pool before running it itself.
  static constexpr std::chrono::milliseconds helpAfter{2};

  Collect collect_;
  std::stop_token stop_;
  ThreadPool& pool_;
  std::shared_ptr<Shared> shared_;
  std::stop_callback<StopRelay> onCallerStop_;
  std::deque<std::size_t> free_;
  std::size_t inFlight_ = 0;
};

}  // namespace vocastrand
