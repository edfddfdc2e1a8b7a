/*
 * Swaps the tour's global scheduler and sound player for recording ones while a helper lives, then
 * puts the earlier ones back. Both clocks read now_, and queued tasks run only inside advance.
 */
#include "tests/app/tour/TourTestSupport.hpp"

#include <algorithm>

namespace tourtest {

namespace {

constexpr double referenceDate = 978307200;  // 2001-01-01 00:00 UTC in Unix seconds

}  // namespace

ManualTime::ManualTime(double start) : now_(start), kept_(corvane::tour::scheduler()) {
  corvane::tour::scheduler() = [this](double seconds, QObject*, corvane::tour::Task task) {
    tasks_.push_back({now_ + seconds, std::move(task)});
  };
  override_ = std::make_unique<platform::ScopedClockOverride>(*this);
}

ManualTime::~ManualTime() {
  override_.reset();
  corvane::tour::scheduler() = kept_;
}

std::chrono::steady_clock::time_point ManualTime::now() {
  return std::chrono::steady_clock::time_point(
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(now_)));
}

std::chrono::system_clock::time_point ManualTime::wallNow() {
  // The default start of 1000 gives 978308200 Unix seconds.
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::duration<double>(now_ + referenceDate)));
}

void ManualTime::advance(double seconds) {
  const double end = now_ + seconds;
  // Searched afresh each round, since a task may schedule another: from 1000, advance(1) runs one
  // due at 1000.4 and one it sets 0.4 later.
  while (true) {
    auto next = std::min_element(tasks_.begin(), tasks_.end(),
                                 [](const Scheduled& a, const Scheduled& b) { return a.due < b.due; });
    if (next == tasks_.end() || next->due > end + 1e-9) break;
    Scheduled due = std::move(*next);
    // Removed before it runs, because a task that schedules another may reallocate the vector.
    tasks_.erase(next);
    // After set has passed the due time, max keeps the clock from going back.
    now_ = std::max(now_, due.due);
    due.task();
  }
  now_ = end;
}

SoundLog::SoundLog() : kept(corvane::tour::soundPlayer()) {
  // Sounds are only logged; the kept player is not called.
  corvane::tour::soundPlayer() = [this](corvane::tour::Sound sound) { played.push_back(sound); };
}

SoundLog::~SoundLog() { corvane::tour::soundPlayer() = kept; }

}  // namespace tourtest
