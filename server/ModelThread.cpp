#include "server/ModelThread.hpp"

namespace corvane::server {

ModelThread::ModelThread() : thread_([this] { serve(); }) {}

ModelThread::~ModelThread() {
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void ModelThread::post(std::function<void()> job, std::uint64_t key) {
  {
    std::lock_guard lock(mutex_);
    jobs_.emplace(std::make_pair(key, arrivals_++), std::move(job));
  }
  wake_.notify_one();
}

void ModelThread::serve() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return ending_ || !jobs_.empty(); });
      if (jobs_.empty()) return;
      auto first = jobs_.begin();
      job = std::move(first->second);
      jobs_.erase(first);
    }
    try {
      job();
    } catch (...) {
      // Background work has no one to report to; run() hands its exceptions over itself.
    }
  }
}

}  // namespace corvane::server
