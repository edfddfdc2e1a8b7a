#pragma once
// Animated values driven by the injectable clock: a spring (response and damping fraction, as
// the view framework's spring animation) and timed easing curves. With animations off every
// value is at its target at once. Pictures take their time from the animation clock, never from
// the wall clock directly, so snapshots and tests can stop it at one moment.

#include <chrono>
#include <stop_token>

#include "platform/core/Clock.hpp"

namespace corvane::ui {

struct SpringCurve {
  double response = 0.45;        // seconds of one undamped period
  double dampingFraction = 0.7;  // 1: critically damped, no overshoot
};

enum class Easing { easeOut, easeInOut };

class AnimatedValue {
 public:
  explicit AnimatedValue(double value = 0) : from_(value), to_(value) {}

  // Moves towards `target` from the value shown at `now`.
  void springTo(double target, SpringCurve curve, std::chrono::steady_clock::time_point now);
  void easeTo(double target, double seconds, Easing easing, std::chrono::steady_clock::time_point now);
  void jumpTo(double target);

  double valueAt(std::chrono::steady_clock::time_point now) const;
  bool settledAt(std::chrono::steady_clock::time_point now) const;
  double target() const noexcept { return to_; }

 private:
  // How much of the way from `from_` to `to_` is still left after `elapsed` seconds.
  double remaining(double elapsed) const;

  enum class Kind { none, spring, eased } kind_ = Kind::none;
  double from_, to_;
  SpringCurve spring_;
  double duration_ = 0;
  Easing easing_ = Easing::easeOut;
  std::chrono::steady_clock::time_point start_{};
};

// Whether views animate: off when CORVANE_ANIMATIONS is "off" at start or after
// setAnimations(false); values then jump to their targets.
bool animationsOn();
void setAnimations(bool on);

// Starts an animation of `value` towards `target` now, or puts it there at once with animations off.
void springTo(AnimatedValue& value, double target, SpringCurve curve);
void easeTo(AnimatedValue& value, double target, double seconds, Easing easing = Easing::easeOut);

// The current instant of the steady clock (animations measure against it).
inline std::chrono::steady_clock::time_point animationNow() { return platform::currentClock().now(); }

// Seconds since 2001-01-01 00:00 UTC on the current clock: the animation clock of the duck and the
// scenes.
double referenceSeconds();

// A clock stopped at one moment of the animation clock (seconds since 2001-01-01), so every
// render shows the same frame.
class StoppedClock final : public platform::Clock {
 public:
  explicit StoppedClock(double referenceSeconds);
  std::chrono::steady_clock::time_point now() override { return steady_; }
  std::chrono::system_clock::time_point wallNow() override { return wall_; }
  bool sleepFor(std::chrono::nanoseconds, std::stop_token stop) override { return !stop.stop_requested(); }

 private:
  std::chrono::steady_clock::time_point steady_{};
  std::chrono::system_clock::time_point wall_;
};

}  // namespace corvane::ui
