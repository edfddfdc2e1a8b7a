#pragma once
// Animated values driven by the injectable clock: a spring (response and damping fraction, as
// the view framework's spring animation) and timed easing curves. With animations off every
// value is at its target at once.

#include <chrono>

namespace corvane::island {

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

}  // namespace corvane::island
