#include "speech/foundation/ThreadPool.hpp"

#include <algorithm>

namespace vocastrand {

ThreadPool::ThreadPool(std::size_t threadCount) {
  const std::size_t count = std::max<std::size_t>(threadCount, 1);
  workers_.reserve(count);
  for (std::size_t k = 0; k < count; ++k) {
    workers_.emplace_back([this](std::stop_token poolStop) { workerLoop(poolStop); });
  }
}

ThreadPool::~ThreadPool() {
  std::deque<Job> dropped;
  {
    std::lock_guard lock(mutex_);
    shuttingDown_ = true;
    dropped.swap(queue_);
  }
  for (Job& job : dropped) job.abandon();
  // Requests stop of every worker (and through it of the running tasks), then joins them.
  for (std::jthread& worker : workers_) worker.request_stop();
  workers_.clear();
}

ThreadPool& ThreadPool::shared() {
  static ThreadPool pool(std::max(1u, std::thread::hardware_concurrency()));
  return pool;
}

bool ThreadPool::enqueue(Job job) {
  {
    std::lock_guard lock(mutex_);
    if (shuttingDown_) return false;
    queue_.push_back(std::move(job));
  }
  wake_.notify_one();
  return true;
}

void ThreadPool::workerLoop(std::stop_token poolStop) {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      if (!wake_.wait(lock, poolStop, [this] { return !queue_.empty(); })) return;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    job.run(poolStop);
  }
}

void ThreadPool::runAll(std::vector<std::function<void(std::stop_token)>> tasks, std::stop_token stop) {
  runGroup(tasks.size(), [&](std::size_t index, std::stop_token token) { tasks[index](token); }, stop);
}

void ThreadPool::runGroup(std::size_t size, std::function<void(std::size_t, std::stop_token)> runTask,
                          std::stop_token stop) {
  if (size == 0) {
    platform::throwIfCancelled(stop.stop_requested());
    return;
  }
  auto group = std::make_shared<Group>(size, std::move(runTask));
  std::stop_callback onCaller(stop, [&group] { group->stopSource().request_stop(); });
  // One helper per task beyond the caller's own share, at most one per worker.
  const std::size_t helpers = std::min(size - 1, workers_.size());
  for (std::size_t k = 0; k < helpers; ++k) {
    Job job;
    job.run = [group](std::stop_token poolStop) { group->work(poolStop); };
    job.abandon = [] {};  // the caller claims whatever the helper would have run
    if (!enqueue(std::move(job))) break;
  }
  group->work({});
  group->waitUntilDone();
  if (std::exception_ptr failure = group->takeFailure(stop)) std::rethrow_exception(failure);
}

ThreadPool::Group::Group(std::size_t size, std::function<void(std::size_t, std::stop_token)> runTask)
    : size_(size), runTask_(std::move(runTask)), remaining_(size), errors_(size), skipped_(size, false) {}

void ThreadPool::Group::work(std::stop_token poolStop) {
  std::stop_callback onPool(poolStop, [this] { stop_.request_stop(); });
  for (std::size_t index = next_.fetch_add(1); index < size_; index = next_.fetch_add(1)) {
    if (stop_.stop_requested()) {
      {
        std::lock_guard lock(mutex_);
        skipped_[index] = true;
      }
      finish(index, nullptr);
      continue;
    }
    std::exception_ptr error;
    try {
      runTask_(index, stop_.get_token());
    } catch (...) {
      error = std::current_exception();
      stop_.request_stop();  // the group has failed: tasks not started yet are skipped
    }
    finish(index, std::move(error));  // the worker keeps no reference to the exception
  }
}

void ThreadPool::Group::finish(std::size_t index, std::exception_ptr error) {
  std::lock_guard lock(mutex_);
  errors_[index] = std::move(error);
  if (--remaining_ == 0) finished_.notify_all();
}

void ThreadPool::Group::waitUntilDone() {
  std::unique_lock lock(mutex_);
  finished_.wait(lock, [this] { return remaining_ == 0; });
}

std::exception_ptr ThreadPool::Group::takeFailure(const std::stop_token& callerStop) {
  // The exceptions leave the group here, on the caller's thread: a helper that lets go of the
  // group later, on a worker, then releases none of them.
  std::vector<std::exception_ptr> errors;
  {
    std::lock_guard lock(mutex_);
    errors.swap(errors_);
  }
  // A task's own failure comes first: tasks that ended with CancellationError because the group
  // was stopped (by the caller or by that failure) only follow it.
  std::exception_ptr cancellation;
  for (const std::exception_ptr& error : errors) {
    if (!error) continue;
    try {
      std::rethrow_exception(error);
    } catch (const platform::CancellationError&) {
      if (!cancellation) cancellation = error;
      continue;
    } catch (...) {
    }
    return error;
  }
  if (cancellation) return cancellation;
  std::lock_guard lock(mutex_);
  const bool anySkipped = std::find(skipped_.begin(), skipped_.end(), true) != skipped_.end();
  if (anySkipped || callerStop.stop_requested()) return std::make_exception_ptr(platform::CancellationError());
  return nullptr;
}

}  // namespace vocastrand
