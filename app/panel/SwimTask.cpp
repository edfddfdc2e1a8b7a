#include "app/panel/SwimTask.hpp"

namespace corvane::panel {

double swimRange(double px) { return px > 2 ? 16 : 28; }

SwimTask::SwimTask(Moves moves) : moves_(std::move(moves)) {}

void SwimTask::finishCancelled() {
  // A cancelled pause returns at once and the step after it still runs; the loop then stops at
  // its check, so no new round is queued.
  looping_ = false;
  while (!steps_.empty()) {
    Step step = std::move(steps_.front());
    steps_.pop_front();
    if (step.action) step.action();
  }
  wakeAt_.reset();
}

void SwimTask::restart(bool swimming, Time now) {
  finishCancelled();
  if (swimming) {
    looping_ = true;
    dir_ = -1;
    queueSwing();
  } else {
    const double x = moves_.swimX();
    if (x == 0) return;
    steps_.push_back({[this] { moves_.swimTo(0, homeSeconds); }, 0});
    queueFace(x < 0);
    steps_.push_back({{}, homePause});
    queueFace(false);
  }
  advance(now);
}

void SwimTask::queueSwing() {
  steps_.push_back({[this] { moves_.swimTo(dir_ * moves_.range(), swingSeconds); }, 0});
  steps_.push_back({{}, swingPause});
  // The side is decided when the turn runs, from the direction of the swing just made.
  steps_.push_back({[this] {
                      const bool right = dir_ < 0;
                      moves_.turn(right);
                    },
                    0});
  steps_.push_back({{}, turnPause});
  steps_.push_back({[this] {
                      moves_.mirrorWater(dir_ < 0);
                      dir_ = -dir_;
                    },
                    0});
}

void SwimTask::queueFace(bool right) {
  steps_.push_back({[this, right] { moves_.turn(right); }, 0});
  steps_.push_back({{}, turnPause});
  steps_.push_back({[this, right] { moves_.mirrorWater(right); }, 0});
}

void SwimTask::advance(Time now) {
  Time cursor = now;
  while (true) {
    if (steps_.empty()) {
      if (!looping_) return;
      queueSwing();
    }
    Step& step = steps_.front();
    if (step.action) {
      auto action = std::move(step.action);
      steps_.pop_front();
      action();
      continue;
    }
    if (!wakeAt_) wakeAt_ = cursor + std::chrono::duration_cast<Time::duration>(std::chrono::duration<double>(step.pause));
    if (now < *wakeAt_) return;
    // The next step runs at the moment the pause ended, so late frames do not stretch the swim.
    cursor = *wakeAt_;
    wakeAt_.reset();
    steps_.pop_front();
  }
}

}  // namespace corvane::panel
