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
    Clock::time_point first = Clock::time_point::max();
    for (const GridTimer* timer : timers_) first = std::min(first, wakeFor(timer));
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(first - Clock::now());
    wake_.start(std::max(wait, std::chrono::milliseconds(0)));
  }

  // When the thread must wake for `timer`: at its instant, or at the first instant of another
  // timer within its tolerance after it.
  Clock::time_point wakeFor(const GridTimer* timer) const {
    if (timer->tolerance_ <= std::chrono::nanoseconds(0)) return timer->next_;
    const Clock::time_point latest = timer->next_ + timer->tolerance_;
    Clock::time_point shared = Clock::time_point::max();
    for (const GridTimer* other : timers_)
      if (other != timer && other->next_ >= timer->next_ && other->next_ <= latest) shared = std::min(shared, other->next_);
    return shared == Clock::time_point::max() ? timer->next_ : shared;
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

void GridTimer::setTolerance(std::chrono::nanoseconds tolerance) {
  tolerance_ = std::max(tolerance, std::chrono::nanoseconds(0));
  if (active_) GridTimerScheduler::shared().add(this);
}

void GridTimer::deferTo(std::chrono::steady_clock::time_point instant) {
  if (!active_) return;
  const auto shot = gridInstantAfter(instant - std::chrono::nanoseconds(1), interval_);
  if (shot <= next_) return;
  next_ = shot;
  GridTimerScheduler::shared().add(this);
}

void GridTimer::resumeBeat() {
  if (!active_) return;
  const auto shot = gridInstantAfter(Clock::now(), interval_);
  if (shot >= next_) return;
  next_ = shot;
  GridTimerScheduler::shared().add(this);
}

void GridTimer::stop() {
  if (!active_) return;
  active_ = false;
  ++starts_;
  GridTimerScheduler::shared().remove(this);
}

}  // namespace corvane::app
