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

thread_local ModelThread::Turns ModelThread::turnsOnThisThread_;

void ModelThread::post(std::function<void()> job, std::uint64_t key) { queue(std::move(job), key, nullptr); }

void ModelThread::queue(std::function<void()> job, std::uint64_t key, std::shared_ptr<std::uint64_t> turnsWaited) {
  {
    std::lock_guard lock(mutex_);
    jobs_.emplace(std::make_pair(key, arrivals_++), Waiting{std::move(job), 0, jobsBegun_, std::move(turnsWaited)});
  }
  wake_.notify_one();
}

ModelThread::Jobs::iterator ModelThread::next() {
  // Every job that passes a waiting one passes the older waiting ones too, so the oldest has been
  // passed over most: only it needs looking at.
  auto oldest = jobs_.begin();
  for (auto job = jobs_.begin(); job != jobs_.end(); ++job) {
    if (job->first.second < oldest->first.second) oldest = job;
  }
  const auto chosen = oldest->second.passedOver >= kMostTimesPassedOver ? oldest : jobs_.begin();
  for (auto& [order, waiting] : jobs_) {
    if (order.second < chosen->first.second) ++waiting.passedOver;
  }
  return chosen;
}

void ModelThread::serve() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return ending_ || !jobs_.empty(); });
      if (jobs_.empty()) return;
      const auto chosen = next();
      job = std::move(chosen->second.job);
      if (chosen->second.turnsWaited) *chosen->second.turnsWaited = jobsBegun_ - chosen->second.begunBefore;
      ++jobsBegun_;
      jobs_.erase(chosen);
    }
    try {
      job();
    } catch (...) {
      // Background work has no one to report to; run() hands its exceptions over itself.
    }
  }
}

}  // namespace corvane::server
