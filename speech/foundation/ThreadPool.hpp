#pragma once
// The speech package's shared bounded thread pool: a fixed number of long-lived worker threads,
// started with the pool and joined when it goes away (no thread is created per task and none is
// detached), because the model runtime builds costly per-thread state on every thread that runs a
// model.
//
// Two ways in:
//   - submit(task, stop): one task, its result through a std::future.
//   - runAll(tasks, stop): a task group. The tasks run on the workers and on the calling thread,
//     which takes part instead of only waiting (so a group started from inside a task cannot
//     starve the pool); the results come back in submission order once every task has finished.
//
// Every task receives a std::stop_token, requested when the caller's `stop` is requested or the
// pool shuts down (for a group also when one of its tasks fails), so a long task can end early. A
// task that has not started when its token is requested never starts: cancellation takes effect
// between tasks. A task that ends with an exception hands it to the caller: submit's future
// rethrows it, runAll rethrows the first one in submission order. Tasks that never ran end as
// platform::CancellationError.
//
// Destroying the pool takes no further task, drops the queued ones (their futures throw
// platform::CancellationError), requests stop of the running ones, waits for them to return and
// joins every worker: no task outlives its pool. Every member may be called from any thread,
// including from inside a task (a task that waits for a future of submit() can wait forever when
// every worker does the same; inside tasks, prefer runAll, whose caller does the work itself).
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/core/DomainError.hpp"

namespace vocastrand {

class ThreadPool {
 public:
  // `threadCount` workers (at least one), all started here.
  explicit ThreadPool(std::size_t threadCount);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // The package's pool, made on first use with one worker per hardware thread; it lives until
  // the process exits.
  static ThreadPool& shared();

  std::size_t threadCount() const noexcept { return workers_.size(); }

  // Queues `task(std::stop_token)`; the future holds what it returns or throws. A task whose
  // `stop` (or the pool's shutdown) is requested before it starts is never run, and its future
  // throws platform::CancellationError; so does one submitted to a pool that is shutting down.
  template <class Task>
  auto submit(Task task, std::stop_token stop = {}) -> std::future<std::invoke_result_t<Task&, std::stop_token>>;

  // Runs every task and returns their results in submission order, once all have finished. The
  // first failure (in submission order) is rethrown after the others have finished or been
  // skipped: a failed task requests stop of its group, so tasks that have not started yet are
  // skipped. When `stop` is requested, tasks not yet started are skipped and the call throws
  // platform::CancellationError (unless a task failed on its own first).
  template <class Result>
  std::vector<Result> runAll(std::vector<std::function<Result(std::stop_token)>> tasks, std::stop_token stop = {});
  void runAll(std::vector<std::function<void(std::stop_token)>> tasks, std::stop_token stop = {});

 private:
  // A queued unit of work: `run` with the pool's stop token, or `abandon` when the pool shuts down
  // before it starts. Exactly one of the two is called, once.
  struct Job {
    std::function<void(std::stop_token)> run;
    std::function<void()> abandon;
  };

  // The state a task group shares between its caller and its helper jobs. Helpers hold it by
  // shared pointer, so a helper that starts after the group has returned finds no task to claim
  // and touches nothing of the caller's.
  class Group {
   public:
    Group(std::size_t size, std::function<void(std::size_t, std::stop_token)> runTask);
    // Claims and runs tasks until none is left; `poolStop` (when given) stops the group.
    void work(std::stop_token poolStop);
    // Waits until every task has finished or been skipped.
    void waitUntilDone();
    // The exception to hand the caller, if any (see runAll); called once, when the group is done.
    std::exception_ptr takeFailure(const std::stop_token& callerStop);
    std::stop_source& stopSource() noexcept { return stop_; }

   private:
    void finish(std::size_t index, std::exception_ptr error);
    std::size_t size_;
    std::function<void(std::size_t, std::stop_token)> runTask_;
    std::atomic<std::size_t> next_{0};
    std::stop_source stop_;
    mutable std::mutex mutex_;
    std::condition_variable finished_;
    std::size_t remaining_;
    std::vector<std::exception_ptr> errors_;
    std::vector<bool> skipped_;
  };

  // Queues the job; false (job untouched) when the pool is shutting down.
  bool enqueue(Job job);
  // Runs a group of `size` tasks: helpers on the workers, the calling thread as well.
  void runGroup(std::size_t size, std::function<void(std::size_t, std::stop_token)> runTask, std::stop_token stop);
  void workerLoop(std::stop_token poolStop);

  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::deque<Job> queue_;
  bool shuttingDown_ = false;
  std::vector<std::jthread> workers_;
};

template <class Task>
auto ThreadPool::submit(Task task, std::stop_token stop) -> std::future<std::invoke_result_t<Task&, std::stop_token>> {
  using Result = std::invoke_result_t<Task&, std::stop_token>;
  auto promise = std::make_shared<std::promise<Result>>();
  std::future<Result> future = promise->get_future();
  Job job;
  job.run = [promise, stop, task = std::move(task)](std::stop_token poolStop) mutable {
    if (stop.stop_requested() || poolStop.stop_requested()) {
      promise->set_exception(std::make_exception_ptr(platform::CancellationError()));
      return;
    }
    // The task sees one token for both reasons to stop.
    std::stop_source combined;
    std::stop_callback onCaller(stop, [&combined] { combined.request_stop(); });
    std::stop_callback onPool(poolStop, [&combined] { combined.request_stop(); });
    std::exception_ptr failure;
    try {
      if constexpr (std::is_void_v<Result>) {
        task(combined.get_token());
        promise->set_value();
      } else {
        promise->set_value(task(combined.get_token()));
      }
      return;
    } catch (...) {
      failure = std::current_exception();
    }
    // Handed over once the handler has ended, so the worker holds no reference to it any more.
    promise->set_exception(std::move(failure));
  };
  job.abandon = [promise] { promise->set_exception(std::make_exception_ptr(platform::CancellationError())); };
  std::function<void()> abandon = job.abandon;
  if (!enqueue(std::move(job))) abandon();
  return future;
}

template <class Result>
std::vector<Result> ThreadPool::runAll(std::vector<std::function<Result(std::stop_token)>> tasks, std::stop_token stop) {
  std::vector<std::optional<Result>> results(tasks.size());
  runGroup(
      tasks.size(), [&](std::size_t index, std::stop_token token) { results[index].emplace(tasks[index](token)); },
      stop);
  std::vector<Result> ordered;
  ordered.reserve(results.size());
  for (auto& result : results) ordered.push_back(std::move(*result));
  return ordered;
}

}  // namespace vocastrand
