#pragma once
// The duck's swim: while a reply is heard it swings left and right across its water, turning at
// each end to face where it goes; when the reply ends it swims back to the middle and turns to
// its rest pose (facing left). A program of steps and pauses on the animation clock, advanced by
// the view's frame timer. Restarting it ends the running program the way a cancelled task ends:
// its pauses are cut short and its remaining steps run at once, up to the end of its round.
// Main thread only.

#include <chrono>
#include <deque>
#include <functional>
#include <optional>

namespace corvane::panel {

class SwimTask {
 public:
  using Time = std::chrono::steady_clock::time_point;

  // What the task moves on the view.
  struct Moves {
    std::function<void(double x, double seconds)> swimTo;  // ease-in-out of the swim offset
    std::function<void(bool right)> turn;                   // ease-in-out of the facing, 0.6 s
    std::function<void(bool right)> mirrorWater;            // at once
    std::function<double()> swimX;                          // the offset the view is heading to
    std::function<double()> range;                          // 16 or 28, read at each swing
  };

  explicit SwimTask(Moves moves);

  // Ends the running program, then starts the one for `swimming` at `now`.
  void restart(bool swimming, Time now);
  // Runs every step that is due at `now`.
  void advance(Time now);
  // Whether steps are still waiting.
  bool busy() const { return !steps_.empty(); }

  static constexpr double swingSeconds = 2.5;
  static constexpr double swingPause = 2.2;
  static constexpr double homeSeconds = 1.2;
  static constexpr double turnSeconds = 0.6;
  static constexpr double turnPause = 0.3;
  static constexpr double homePause = 0.9;

 private:
  struct Step {
    std::function<void()> action;  // empty: a pause
    double pause = 0;
  };
  void queueSwing();
  void queueFace(bool right);
  void finishCancelled();

  Moves moves_;
  std::deque<Step> steps_;
  bool looping_ = false;
  double dir_ = -1;
  std::optional<Time> wakeAt_;
};

// The swing's distance from the middle for a duck whose sprite pixel is `px` points.
double swimRange(double px);

}  // namespace corvane::panel
