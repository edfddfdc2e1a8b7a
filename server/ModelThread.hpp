#pragma once
// Runs jobs one at a time, in the order they came, on a thread of its own, for callers on any
// thread. The model runtime keeps state per calling thread -- its OpenMP team of worker threads,
// oneDNN's scratch memory, the workers' stacks -- and building it again on a thread that never ran
// a model costs about as much as a whole steady synthesis; with every model call on one thread it
// is built once, at the warm-up.

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>

namespace corvane::server {

class ModelThread {
 public:
  ModelThread();
  // Runs the jobs still queued, then ends the thread.
  ~ModelThread();
  ModelThread(const ModelThread&) = delete;
  ModelThread& operator=(const ModelThread&) = delete;

  // Queues `job` and returns at once (background work). An exception it throws is dropped.
  void post(std::function<void()> job);

  // Queues `job`, waits until it has run on the thread and gives back its result (or throws what
  // it threw).
  template <class Job>
  std::invoke_result_t<Job&> run(Job job) {
    using Result = std::invoke_result_t<Job&>;
    auto task = std::make_shared<std::packaged_task<Result()>>(std::move(job));
    std::future<Result> result = task->get_future();
    post([task] { (*task)(); });
    return result.get();
  }

 private:
  void serve();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool ending_ = false;
  std::thread thread_;
};

}  // namespace corvane::server
