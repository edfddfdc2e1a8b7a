#include "app/ui/Animation.hpp"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <numbers>

namespace corvane::ui {

void AnimatedValue::springTo(double target, SpringCurve curve, std::chrono::steady_clock::time_point now) {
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
    const double eased = easing_ == Easing::easeOut ? 1 - (1 - u) * (1 - u) : (u < 0.5 ? 2 * u * u : 1 - 2 * (1 - u) * (1 - u));
    return 1 - eased;
  }
  const double omega = 2 * std::numbers::pi / spring_.response;
  const double zeta = spring_.dampingFraction;
  if (zeta >= 1) return (1 + omega * elapsed) * std::exp(-omega * elapsed);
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

namespace {
std::atomic<int> animationSwitch{-1};  // -1: not decided yet
}  // namespace

bool animationsOn() {
  int state = animationSwitch.load();
  if (state < 0) {
    const char* value = std::getenv("CORVANE_ANIMATIONS");
    state = value != nullptr && std::string_view(value) == "off" ? 0 : 1;
    animationSwitch.store(state);
  }
  return state == 1;
}

void setAnimations(bool on) { animationSwitch.store(on ? 1 : 0); }

void springTo(AnimatedValue& value, double target, SpringCurve curve) {
  if (animationsOn()) value.springTo(target, curve, animationNow());
  else value.jumpTo(target);
}

void easeTo(AnimatedValue& value, double target, double seconds, Easing easing) {
  if (animationsOn()) value.easeTo(target, seconds, easing, animationNow());
  else value.jumpTo(target);
}

namespace {
constexpr double referenceDate = 978307200.0;  // 2001-01-01 in Unix time
}  // namespace

double referenceSeconds() {
  const auto wall = platform::currentClock().wallNow().time_since_epoch();
  return std::chrono::duration<double>(wall).count() - referenceDate;
}

StoppedClock::StoppedClock(double referenceSeconds)
    : wall_(std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::duration<double>(referenceSeconds + referenceDate)))) {}

}  // namespace corvane::ui
