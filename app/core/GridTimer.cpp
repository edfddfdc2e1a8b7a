#include "app/core/GridTimer.hpp"

#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <vector>

namespace corvane::app {

namespace {

using Clock = std::chrono::steady_clock;

// A shot due within this much of the instant the thread woke at fires in that wake-up.
constexpr std::chrono::milliseconds lead{1};

// The first multiple of `interval` on the steady clock that lies after `after`.
Clock::time_point gridInstantAfter(Clock::time_point after, std::chrono::nanoseconds interval) {
  const auto since = after.time_since_epoch();
  return Clock::time_point((since / interval + 1) * interval);
}

}  // namespace

// One precise single-shot timer for every active grid timer of the thread, armed for the earliest
// of their next instants.
class GridTimerScheduler {
 public:
  static GridTimerScheduler& shared() {
    // Lives as long as the process: grid timers may outlive any one owner.
    static auto* scheduler = new GridTimerScheduler;
    return *scheduler;
  }

  void add(GridTimer* timer) {
    if (std::find(timers_.begin(), timers_.end(), timer) == timers_.end()) timers_.push_back(timer);
    arm();
  }

  void remove(GridTimer* timer) {
    timers_.erase(std::remove(timers_.begin(), timers_.end(), timer), timers_.end());
    arm();
  }

 private:
  GridTimerScheduler() {
    wake_.setSingleShot(true);
    wake_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&wake_, &QTimer::timeout, [this] { fire(); });
  }

  void arm() {
    if (timers_.empty()) {
      wake_.stop();
      return;
    }
    const auto first = std::min_element(timers_.begin(), timers_.end(), [](const GridTimer* a, const GridTimer* b) {
                         return a->next_ < b->next_;
                       });
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>((*first)->next_ - Clock::now());
    wake_.start(std::max(wait, std::chrono::milliseconds(0)));
  }

  void fire() {
    const auto now = Clock::now() + lead;
    std::vector<std::pair<QPointer<GridTimer>, quint64>> due;
    for (GridTimer* timer : timers_) {
      if (timer->next_ > now) continue;
      timer->next_ = gridInstantAfter(now, timer->interval_);
      due.emplace_back(timer, timer->starts_);
    }
    arm();
    // A timer stopped, started again or deleted by an earlier one's receivers does not fire now.
    for (const auto& [timer, starts] : due) {
      if (timer && timer->active_ && timer->starts_ == starts) emit timer->timeout();
    }
  }

  QTimer wake_;
  std::vector<GridTimer*> timers_;
};

GridTimer::GridTimer(QObject* parent) : QObject(parent) {}

GridTimer::~GridTimer() { stop(); }

void GridTimer::start(std::chrono::nanoseconds interval) {
  interval = std::max<std::chrono::nanoseconds>(interval, std::chrono::milliseconds(1));
  if (active_ && interval == interval_) return;
  interval_ = interval;
  const auto now = Clock::now();
  next_ = gridInstantAfter(now + interval - std::chrono::nanoseconds(1), interval);
  active_ = true;
  ++starts_;
  GridTimerScheduler::shared().add(this);
}

void GridTimer::stop() {
  if (!active_) return;
  active_ = false;
  ++starts_;
  GridTimerScheduler::shared().remove(this);
}

}  // namespace corvane::app
