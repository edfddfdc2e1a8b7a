#pragma once
// Runs jobs one at a time on a thread of its own, for callers on any thread: the job with the
// lowest priority key first, and among equal keys the one that came first. A caller that passes
// the model time its request has had so far as the key lets a new request go ahead of the ones
// that have had many turns, so a short request beside many long ones waits for about one job.
// No job waits for ever behind lower keys: once kMostTimesPassedOver jobs that came after it have
// run before it, the oldest waiting job runs next, so a stream of new requests (each starting at
// key 0) cannot starve one that has had a little model time already.
//
// The model runtime keeps state per calling thread -- its OpenMP team of worker threads,
// oneDNN's scratch memory, the workers' stacks -- and building it again on a thread that never ran
// a model costs about as much as a whole steady synthesis; with every model call on one thread it
// is built once, at the warm-up.

#include <condition_variable>
#include <cstdint>
#include <map>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>

namespace corvane::server {

class ModelThread {
 public:
  // How many jobs that came after a waiting job may run before it. Four lets a few short requests
  // that arrive together all go ahead of a long one, and keeps the longest wait behind later jobs
  // to a few of them.
  static constexpr std::uint32_t kMostTimesPassedOver = 4;

  ModelThread();
  // Runs the jobs still queued, then ends the thread.
  ~ModelThread();
  ModelThread(const ModelThread&) = delete;
  ModelThread& operator=(const ModelThread&) = delete;

  // Queues `job` with priority key `key` and returns at once (background work). An exception it
  // throws is dropped.
  void post(std::function<void()> job, std::uint64_t key = 0);

  // Queues `job` with priority key `key`, waits until it has run on the thread and gives back its
  // result (or throws what it threw).
  template <class Job>
  std::invoke_result_t<Job&> run(Job job, std::uint64_t key = 0) {
    using Result = std::invoke_result_t<Job&>;
    auto task = std::make_shared<std::packaged_task<Result()>>(std::move(job));
    std::future<Result> result = task->get_future();
    // Set on the thread as the job begins, read once it has run.
    auto turnsWaited = std::make_shared<std::uint64_t>(0);
    queue([task] { (*task)(); }, key, turnsWaited);
    result.wait();
    ++turnsOnThisThread_.taken;
    turnsOnThisThread_.waited += *turnsWaited;
    return result.get();
  }

  // What the calling thread's jobs run through run() have had of model threads so far, counted in
  // turns whatever the machine's speed (tests of the order read it before and after a request).
  struct Turns {
    // Its jobs that have run.
    std::uint64_t taken = 0;
    // The jobs a model thread began while one of them waited in its queue, summed over them all.
    std::uint64_t waited = 0;
  };
  static Turns turnsOnThisThread() noexcept { return turnsOnThisThread_; }

 private:
  void serve();
  void queue(std::function<void()> job, std::uint64_t key, std::shared_ptr<std::uint64_t> turnsWaited);

  struct Waiting {
    std::function<void()> job;
    // Jobs that came after it and have run while it waited.
    std::uint32_t passedOver = 0;
    // The jobs begun before it was queued, and where to leave how many began while it waited.
    std::uint64_t begunBefore = 0;
    std::shared_ptr<std::uint64_t> turnsWaited;
  };
  using Jobs = std::map<std::pair<std::uint64_t, std::uint64_t>, Waiting>;

  // The job to run next; `jobs_` is not empty.
  Jobs::iterator next();

  std::mutex mutex_;
  std::condition_variable wake_;
  // Keyed by (priority key, arrival number).
  Jobs jobs_;
  std::uint64_t arrivals_ = 0;
  std::uint64_t jobsBegun_ = 0;
  bool ending_ = false;
  std::thread thread_;

  static thread_local Turns turnsOnThisThread_;
};

}  // namespace corvane::server
