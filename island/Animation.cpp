/*
 * Computes a value that travels between two numbers as a function of the time handed in, with no
 * state advanced from frame to frame. Starting a move records where the value stands, and valueAt
 * then blends origin and target by the share of the way that remaining reports.
 */
#include "island/Animation.hpp"

#include <cmath>
#include <numbers>

namespace corvane::island {

void AnimatedValue::springTo(double target, SpringCurve curve, std::chrono::steady_clock::time_point now) {
  // Read before the other fields change, since valueAt still needs the old curve and start. An
  // interrupted move goes on from the value on screen, but the new spring starts at rest.
  from_ = valueAt(now);
  to_ = target;
  kind_ = Kind::spring;
  spring_ = curve;
  start_ = now;
}

void AnimatedValue::easeTo(double target, double seconds, Easing easing, std::chrono::steady_clock::time_point now) {
  from_ = valueAt(now);
  to_ = target;
  kind_ = Kind::eased;
  duration_ = seconds;
  easing_ = easing;
  start_ = now;
}

void AnimatedValue::jumpTo(double target) {
  from_ = to_ = target;
  kind_ = Kind::none;
}

double AnimatedValue::remaining(double elapsed) const {
  if (kind_ == Kind::none || elapsed < 0) return elapsed < 0 && kind_ != Kind::none ? 1.0 : 0.0;
  if (kind_ == Kind::eased) {
    if (duration_ <= 0 || elapsed >= duration_) return 0.0;
    const double u = elapsed / duration_;
    // At u = 0.5 easeOut has covered 0.75 of the way and leaves 0.25.
    const double eased = easing_ == Easing::easeOut ? 1 - (1 - u) * (1 - u) : (u < 0.5 ? 2 * u * u : 1 - 2 * (1 - u) * (1 - u));
    return 1 - eased;
  }
  const double omega = 2 * std::numbers::pi / spring_.response;
  const double zeta = spring_.dampingFraction;
  if (zeta >= 1) return (1 + omega * elapsed) * std::exp(-omega * elapsed);
  // Below critical damping the result swings through zero to negative shares, which valueAt turns
  // into an overshoot past the target.
  const double damped = omega * std::sqrt(1 - zeta * zeta);
  return std::exp(-zeta * omega * elapsed) *
         (std::cos(damped * elapsed) + zeta * omega / damped * std::sin(damped * elapsed));
}

double AnimatedValue::valueAt(std::chrono::steady_clock::time_point now) const {
  const double elapsed = std::chrono::duration<double>(now - start_).count();
  return to_ + (from_ - to_) * remaining(elapsed);
}

bool AnimatedValue::settledAt(std::chrono::steady_clock::time_point now) const {
  if (kind_ == Kind::none || from_ == to_) return true;
  const double elapsed = std::chrono::duration<double>(now - start_).count();
  if (kind_ == Kind::eased) return elapsed >= duration_;
  // Settled once the spring stays within a thousandth of the way for good.
  const double envelope = (1 + 2 * std::numbers::pi / spring_.response * elapsed) *
                          std::exp(-spring_.dampingFraction * 2 * std::numbers::pi / spring_.response * elapsed);
  return envelope < 1e-3;
}

}  // namespace corvane::island
