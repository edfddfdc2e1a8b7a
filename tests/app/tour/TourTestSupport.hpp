#pragma once
// Helpers of the tour's tests: a clock the test moves, a scheduler whose delayed work runs when
// the test advances it, and a log of the duck's sounds.

#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <map>
#include <utility>
#include <memory>
#include <vector>

#include "app/tour/TerminalAutomation.hpp"
#include "app/tour/TourSupport.hpp"
#include "platform/core/Clock.hpp"
#include "tests/app/ui/KitTestSupport.hpp"

namespace tourtest {

// The animation clock at a time the test sets (seconds since 2001-01-01), installed while alive.
// The tour's delayed work goes to a queue run by `advance`.
class ManualTime final : public platform::Clock {
 public:
  explicit ManualTime(double start = 1000);
  ~ManualTime() override;
  std::chrono::steady_clock::time_point now() override;
  std::chrono::system_clock::time_point wallNow() override;
  bool sleepFor(std::chrono::nanoseconds, std::stop_token stop) override { return !stop.stop_requested(); }

  double seconds() const { return now_; }
  void set(double seconds) { now_ = seconds; }
  // Moves the clock on by `seconds`, running every scheduled task that falls due on the way, in
  // order of their times.
  void advance(double seconds);
  std::size_t pending() const { return tasks_.size(); }

 private:
  struct Scheduled {
    double due;
    corvane::tour::Task task;
  };
  double now_;
  std::vector<Scheduled> tasks_;
  corvane::tour::Scheduler kept_;
  std::unique_ptr<platform::ScopedClockOverride> override_;
};

// Records every sound the tour restarts, while alive.
struct SoundLog {
  SoundLog();
  ~SoundLog();
  std::vector<corvane::tour::Sound> played;
  corvane::tour::SoundPlayer kept;
};

// Terminals the test says are running, each answering a check with the status it is given; every
// check is recorded with its ask flag.
struct FakeTerminals final : corvane::tour::TerminalAutomation {
  std::map<QString, std::int32_t> statuses;
  std::vector<std::pair<QString, bool>> asked;
  bool running(const QString& id) override { return statuses.count(id) > 0; }
  std::int32_t automation(const QString& id, bool ask) override {
    asked.emplace_back(id, ask);
    return statuses.at(id);
  }
};

}  // namespace tourtest
