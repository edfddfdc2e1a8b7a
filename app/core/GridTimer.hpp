#pragma once
// A repeating timer of the main thread whose shots fall on one grid of the steady clock, shared by
// every such timer: a timer of interval I fires at the multiples of I counted from the clock's
// origin. Timers whose instants meet therefore fire in one wake-up of the thread: the state poll
// (every 0.25 s) and the duck's frames (every 1/6 s) meet every 0.5 s. A timer given a tolerance
// also waits that long for another's instant to share its wake-up. A shot missed because the
// thread was busy is not made up; the next one is the grid's next instant. Main thread only.

#include <QObject>

#include <chrono>

namespace corvane::app {

class GridTimer : public QObject {
  Q_OBJECT

 public:
  explicit GridTimer(QObject* parent = nullptr);
  ~GridTimer() override;

  // Fires at each multiple of `interval` (at least a millisecond), the first at least one
  // interval from now. Started again with the interval it runs at, it keeps its beat.
  void start(std::chrono::nanoseconds interval);
  void stop();
  // Passes over the shots before `instant` (the next is the grid's first instant at or after it);
  // a later start or deferral moves it again.
  void deferTo(std::chrono::steady_clock::time_point instant);
  // Undoes a deferral: the next shot is again the grid's first instant after now.
  void resumeBeat();
  // Lets the timer fire up to `tolerance` after its instant when another timer's instant falls
  // there, so that the two share one wake-up; with none there it fires on its own instant.
  void setTolerance(std::chrono::nanoseconds tolerance);
  std::chrono::nanoseconds tolerance() const noexcept { return tolerance_; }
  bool isActive() const noexcept { return active_; }
  std::chrono::nanoseconds interval() const noexcept { return interval_; }
  // The instant of the next shot while active.
  std::chrono::steady_clock::time_point nextShot() const noexcept { return next_; }

 signals:
  void timeout();

 private:
  friend class GridTimerScheduler;
  bool active_ = false;
  std::chrono::nanoseconds interval_{0};
  std::chrono::nanoseconds tolerance_{0};
  std::chrono::steady_clock::time_point next_{};
  quint64 starts_ = 0;  // counts starts and stops
};

}  // namespace corvane::app
