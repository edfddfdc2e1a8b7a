// Grid timers: shots on the multiples of each timer's interval, and timers whose instants meet
// firing in one wake-up of the main thread.
#include <gtest/gtest.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

#include "app/core/GridTimer.hpp"
#include "tests/app/core/AppCoreTestSupport.hpp"

namespace corvane::app {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::chrono::nanoseconds second = 1s;

void runEventsFor(std::chrono::milliseconds span) {
  QEventLoop loop;
  QTimer::singleShot(span, &loop, &QEventLoop::quit);
  loop.exec();
}

struct Shot {
  int timer;
  Clock::time_point at;
  int wakeUp;  // how many times the thread had gone to sleep before the shot
};

// The grid instant a shot fired for: the last multiple of the interval not after the shot (a
// shot may come up to a millisecond before its instant).
std::chrono::nanoseconds instantOf(const Shot& shot, std::chrono::nanoseconds interval) {
  const auto since = shot.at.time_since_epoch() + 1ms;
  return since / interval * interval;
}

class GridTimerTest : public ::testing::Test {
 protected:
  void SetUp() override { apptest::ensureQtApp(); }
};

// The state poll's 0.25 s and the idle duck's 1/6 s meet every half second: there the two fire in
// one wake-up, and no instant of either fires twice.
TEST_F(GridTimerTest, TimersWhoseInstantsMeetFireInOneWakeUp) {
  int sleeps = 0;
  const auto counting =
      QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, [&] { ++sleeps; });
  const std::vector<std::chrono::nanoseconds> intervals = {250ms, second / 6};
  std::vector<Shot> shots;
  std::vector<std::unique_ptr<GridTimer>> timers;
  const auto started = Clock::now();
  for (int which = 0; which < 2; ++which) {
    timers.push_back(std::make_unique<GridTimer>());
    QObject::connect(timers.back().get(), &GridTimer::timeout, [&, which] { shots.push_back({which, Clock::now(), sleeps}); });
    timers.back()->start(intervals[static_cast<std::size_t>(which)]);
  }
  runEventsFor(1600ms);
  for (auto& timer : timers) timer->stop();
  QObject::disconnect(counting);

  int meetings = 0;
  std::vector<std::chrono::nanoseconds> last(2, std::chrono::nanoseconds::min());
  for (const Shot& shot : shots) {
    const auto interval = intervals[static_cast<std::size_t>(shot.timer)];
    const auto instant = instantOf(shot, interval);
    EXPECT_GE(shot.at - started, interval - 1ms) << "a first shot came before a whole interval had passed";
    EXPECT_GT(instant, last[static_cast<std::size_t>(shot.timer)]) << "an instant of timer " << shot.timer << " fired twice";
    last[static_cast<std::size_t>(shot.timer)] = instant;
    if (shot.timer != 1) continue;
    for (const Shot& poll : shots) {
      if (poll.timer != 0) continue;
      if (std::chrono::abs(instantOf(poll, intervals[0]) - instant) > 1ms) continue;
      ++meetings;
      EXPECT_EQ(poll.wakeUp, shot.wakeUp) << "the two timers met at an instant but fired in two wake-ups";
    }
  }
  EXPECT_GE(meetings, 2) << "1.6 s hold three half seconds";
  EXPECT_GE(shots.size(), 12u);
}

TEST_F(GridTimerTest, StartingAgainAtTheSameIntervalKeepsTheBeatAndAnotherIntervalMovesIt) {
  GridTimer timer;
  EXPECT_FALSE(timer.isActive());
  const auto before = Clock::now();
  timer.start(250ms);
  EXPECT_TRUE(timer.isActive());
  EXPECT_EQ(timer.interval(), 250ms);
  const auto next = timer.nextShot();
  EXPECT_EQ(next.time_since_epoch() % 250ms, 0ns);
  EXPECT_GE(next - before, 250ms);
  EXPECT_LE(next - Clock::now(), 500ms);
  timer.start(250ms);
  EXPECT_EQ(timer.nextShot(), next);
  timer.start(100ms);
  EXPECT_EQ(timer.interval(), 100ms);
  EXPECT_EQ(timer.nextShot().time_since_epoch() % 100ms, 0ns);
  int shots = 0;
  QObject::connect(&timer, &GridTimer::timeout, [&] { ++shots; });
  timer.stop();
  EXPECT_FALSE(timer.isActive());
  runEventsFor(300ms);
  EXPECT_EQ(shots, 0) << "a stopped timer fired";
}

// Two timers on one beat are due in the same wake-up; what the first one's receivers do to the
// second (stop it, delete it) holds at once.
TEST_F(GridTimerTest, ATimerStoppedOrDeletedByAnotherDueWithItDoesNotFire) {
  for (const bool deleteIt : {false, true}) {
    GridTimer first;
    auto second = std::make_unique<GridTimer>();
    int firstShots = 0;
    int secondShots = 0;
    QObject::connect(second.get(), &GridTimer::timeout, [&] { ++secondShots; });
    QObject::connect(&first, &GridTimer::timeout, [&] {
      ++firstShots;
      if (!second) return;
      if (deleteIt) {
        second.reset();
      } else {
        second->stop();
      }
    });
    first.start(100ms);
    second->start(100ms);
    runEventsFor(350ms);
    EXPECT_GE(firstShots, 1) << "delete: " << deleteIt;
    EXPECT_EQ(secondShots, 0) << "delete: " << deleteIt;
  }
}

// The poll waits up to its tolerance for the duck's next frame: each of its shots then shares a
// wake-up with a frame, and none of its instants is dropped or fired twice.
TEST_F(GridTimerTest, ATimerWithAToleranceSharesTheWakeUpOfAnotherInstantWithinIt) {
  int sleeps = 0;
  const auto counting =
      QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, [&] { ++sleeps; });
  const std::vector<std::chrono::nanoseconds> intervals = {250ms, second / 6};
  std::vector<Shot> shots;
  GridTimer poll;
  GridTimer frames;
  QObject::connect(&poll, &GridTimer::timeout, [&] { shots.push_back({0, Clock::now(), sleeps}); });
  QObject::connect(&frames, &GridTimer::timeout, [&] { shots.push_back({1, Clock::now(), sleeps}); });
  poll.setTolerance(second / 12 + 1ms);
  EXPECT_EQ(poll.tolerance(), second / 12 + 1ms);
  poll.start(intervals[0]);
  frames.start(intervals[1]);
  runEventsFor(1600ms);
  poll.stop();
  frames.stop();
  QObject::disconnect(counting);

  std::vector<std::chrono::nanoseconds> pollInstants;
  for (const Shot& shot : shots) {
    if (shot.timer != 0) continue;
    pollInstants.push_back(instantOf(shot, intervals[0]));
    bool shared = false;
    for (const Shot& frame : shots) shared = shared || (frame.timer == 1 && frame.wakeUp == shot.wakeUp);
    EXPECT_TRUE(shared) << "a poll shot woke the thread on its own although a frame came within its tolerance";
  }
  ASSERT_GE(pollInstants.size(), 4u);
  for (std::size_t i = 1; i < pollInstants.size(); ++i)
    EXPECT_EQ(pollInstants[i] - pollInstants[i - 1], intervals[0]) << "a poll instant was dropped or fired twice";
}

// Deferring passes over the shots before an instant; an instant before the next shot, or a
// stopped timer, changes nothing.
TEST_F(GridTimerTest, DeferringPassesOverTheShotsBeforeAnInstant) {
  GridTimer timer;
  timer.deferTo(Clock::now() + 1s);
  EXPECT_FALSE(timer.isActive());
  std::vector<Clock::time_point> shots;
  QObject::connect(&timer, &GridTimer::timeout, [&] { shots.push_back(Clock::now()); });
  timer.start(100ms);
  const auto next = timer.nextShot();
  timer.deferTo(next - 50ms);
  EXPECT_EQ(timer.nextShot(), next);
  const auto until = next + 250ms;
  timer.deferTo(until);
  const auto deferred = timer.nextShot();
  EXPECT_EQ(deferred.time_since_epoch() % 100ms, 0ns);
  EXPECT_GE(deferred, until);
  EXPECT_LT(deferred - until, 100ms);
  runEventsFor(std::chrono::ceil<std::chrono::milliseconds>(deferred - Clock::now()) + 150ms);
  ASSERT_FALSE(shots.empty());
  EXPECT_GE(shots.front(), deferred - 1ms) << "a shot before the instant deferred to fired";

  // Resuming the beat undoes a deferral, and only that.
  timer.deferTo(Clock::now() + 2s);
  const auto far = timer.nextShot();
  timer.resumeBeat();
  const auto beat = timer.nextShot();
  EXPECT_LT(beat, far);
  EXPECT_LE(beat - Clock::now(), 100ms);
  EXPECT_EQ(beat.time_since_epoch() % 100ms, 0ns);
  timer.resumeBeat();
  EXPECT_EQ(timer.nextShot(), beat);
  timer.stop();
}

}  // namespace
}  // namespace corvane::app
