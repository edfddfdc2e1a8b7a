// The desktop duck's view: its mood and caption from the model, the water and duck layers as
// drawn, where its bubble rides, and its swim on the animation clock.
#include <gtest/gtest.h>

#include <QBitmap>
#include <QImage>
#include <QPaintEvent>
#include <QRegion>
#include <QPainter>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <optional>

#include "app/panel/DuckSounds.hpp"
#include "app/panel/PetView.hpp"
#include "app/ui/Look.hpp"
#include "shared/duck/Duck.hpp"
#include "tests/app/ui/KitTestSupport.hpp"
#include "tests/support/ManualClock.hpp"
#include "tests/support/TempDir.hpp"

namespace corvane::panel {
namespace {

using namespace std::chrono_literals;

constexpr std::chrono::nanoseconds second = 1s;

class PetViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kittest::ensureApp();
    ui::setAnimations(true);
  }
  void TearDown() override { ui::setAnimations(true); }

  app::Date now() const {
    return std::chrono::time_point_cast<std::chrono::microseconds>(platform::currentClock().wallNow());
  }

  testsupport::ManualClockScope time;
  kittest::TestModel m;
};

// One layer drawn alone into a transparent 180 x 108 box.
QImage layer(const PetView& view, double t, bool water) {
  QImage image(180, 108, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  view.draw(painter, t, water);
  return image;
}

TEST_F(PetViewTest, MoodAndCaptionFollowTheModelInTheirOrder) {
  struct Case {
    const char* what;
    std::function<void(app::Model&)> setUp;
    bool hover;
    std::optional<QString> hint;
    QString mood;
    std::optional<QString> caption;
  };
  const auto talkingAudible = [](app::Model& model) {
    model.setTalking(QStringLiteral("corvane-app"));
    model.setAudible(true);
  };
  const std::vector<Case> cases = {
      {"heard reply", talkingAudible, false, std::nullopt, "talking", QStringLiteral("corvane-app")},
      {"a quack does not interrupt talking",
       [&](app::Model& model) {
         talkingAudible(model);
         model.setQuackAt(now());
       },
       false, std::nullopt, "talking", QStringLiteral("corvane-app")},
      {"quack while idle", [&](app::Model& model) { model.setQuackAt(now()); }, false, std::nullopt, "quack",
       std::nullopt},
      {"a quack stamped in the future counts", [&](app::Model& model) { model.setQuackAt(now() + 10s); }, false,
       std::nullopt, "quack", std::nullopt},
      {"quack under the pointer", [&](app::Model& model) { model.setQuackAt(now()); }, true, std::nullopt, "quack",
       QStringLiteral("click: read this tab")},
      {"loading wins over thinking",
       [](app::Model& model) {
         model.setLoading(true);
         model.setThinking(true);
       },
       false, std::nullopt, "loading", QStringLiteral("getting ready…")},
      {"writer busy", [](app::Model& model) { model.setThinking(true); }, false, std::nullopt, "thinking",
       QStringLiteral("thinking…")},
      {"spoken but not audible yet", [](app::Model& model) { model.setTalking(QStringLiteral("x")); }, false,
       std::nullopt, "thinking", QStringLiteral("thinking…")},
      {"auto-read on, nothing happening: no bubble", [](app::Model&) {}, false, std::nullopt, "idle", std::nullopt},
      {"auto-read off: dozing", [](app::Model& model) { model.setAutoRead(false); }, false, std::nullopt, "sleepy",
       QStringLiteral("z z z")},
      {"auto-read off, pointer over it", [](app::Model& model) { model.setAutoRead(false); }, true, std::nullopt,
       "idle", QStringLiteral("click: read this tab")},
      {"auto-read off with a hint", [](app::Model& model) { model.setAutoRead(false); }, false, QStringLiteral("!"),
       "idle", QStringLiteral("!")},
  };
  for (const Case& c : cases) {
    kittest::TestModel fresh;
    c.setUp(*fresh);
    PetView view(*fresh, false, c.hint);
    view.setHover(c.hover);
    EXPECT_EQ(view.mood(), c.mood) << c.what;
    EXPECT_EQ(view.caption(), c.caption) << c.what;
    EXPECT_EQ(view.swimming(), c.mood == QLatin1String("talking")) << c.what;
  }
}

TEST_F(PetViewTest, AQuackLastsThreeTenthsOfASecondAndTheRedrawRateFollowsTheMood) {
  m->setAutoRead(false);
  PetView view(*m);
  EXPECT_EQ(view.redrawInterval(), second / 3);
  m->setQuackAt(now());
  EXPECT_EQ(view.mood(), "quack");
  EXPECT_EQ(view.redrawInterval(), second / 30);
  time.clock.advance(290ms);
  EXPECT_EQ(view.mood(), "quack");
  time.clock.advance(20ms);
  EXPECT_EQ(view.mood(), "sleepy");
  m->setAutoRead(true);
  EXPECT_EQ(view.redrawInterval(), second / 6);
}

TEST_F(PetViewTest, HoverGrowsTheDuckFromItsBottomOnASpring) {
  PetView view(*m);
  view.setHover(true);
  EXPECT_LT(view.shownScale(), PetView::hoverScale);
  time.clock.advance(2s);
  EXPECT_DOUBLE_EQ(view.shownScale(), PetView::hoverScale);
  view.setHover(false);
  time.clock.advance(2s);
  EXPECT_DOUBLE_EQ(view.shownScale(), 1.0);
}

TEST_F(PetViewTest, TheLayersPaintWaterAndDuckLettersInTheirPlaces) {
  // The corvane kind: 48 x 19 cells of 3 points, so x0 = 18 and y0 = 104 - 57 = 47.
  m->setPet(QStringLiteral("corvane"));
  const duck::Duck& duck = duck::petDuck("corvane");
  const double t = 1000.0;  // eyes open (not blinking), sin(2.4 t) <= 0.3: no bob
  ASSERT_LE(std::sin(2.4 * t), 0.3);
  PetView view(*m, false, std::nullopt, false);
  const duck::Grid frame = duck::duckGrid(duck, "idle", t);
  const QImage water = layer(view, t, true);
  const QImage body = layer(view, t, false);
  const ui::SpritePalette palette = ui::Look{false}.sprites();
  int waterCells = 0, duckCells = 0;
  for (std::size_t r = 0; r < frame.size(); ++r) {
    for (std::size_t c = 0; c < frame[r].size(); ++c) {
      const char letter = frame[r][c];
      const QPoint centre(18 + 3 * static_cast<int>(c) + 1, 47 + 3 * static_cast<int>(r) + 1);
      const bool isWater = std::string("Bbfw").find(letter) != std::string::npos;
      if (isWater) {
        ++waterCells;
        // A glint may brighten a "B" cell to "b".
        const QColor shown = water.pixelColor(centre);
        EXPECT_TRUE(kittest::near(shown, palette.at(letter)) ||
                    (letter == 'B' && kittest::near(shown, palette.at('b'))))
            << "water cell " << r << "," << c;
        EXPECT_EQ(body.pixelColor(centre).alpha(), 0);
      } else if (palette.count(letter) != 0) {
        ++duckCells;
        EXPECT_TRUE(kittest::near(body.pixelColor(centre), palette.at(letter))) << "duck cell " << r << "," << c;
        EXPECT_EQ(water.pixelColor(centre).alpha(), 0);
      } else {
        // rim off: nothing at all outside the painted letters
        EXPECT_EQ(body.pixelColor(centre).alpha(), 0) << r << "," << c;
      }
    }
  }
  EXPECT_GT(waterCells, 50);
  EXPECT_GT(duckCells, 100);
}

TEST_F(PetViewTest, TheRimIsAFaintWhiteRingAroundTheDuckOnly) {
  m->setPet(QStringLiteral("corvane"));
  const double t = 1000.0;
  PetView rimmed(*m, false, std::nullopt, true);
  const QImage body = layer(rimmed, t, false);
  const duck::Grid frame = duck::duckGrid(duck::petDuck("corvane"), "idle", t);
  // The top painted row's first duck cell has an empty cell above it: that one is outlined.
  std::size_t top = 0;
  while (frame[top].find_first_not_of('.') == std::string::npos) ++top;
  const std::size_t c = frame[top].find_first_not_of('.');
  const QPoint above(18 + 3 * static_cast<int>(c) + 1, 47 + 3 * (static_cast<int>(top) - 1) + 1);
  const QColor ring = body.pixelColor(above);
  EXPECT_NEAR(ring.alpha(), 71, 2);  // white at 28 %
  EXPECT_EQ(ring.red(), 255);
  // Far from the duck nothing is drawn.
  EXPECT_EQ(body.pixelColor(2, 2).alpha(), 0);
}

TEST_F(PetViewTest, NightChangesOnlyTheThreeWaterColours) {
  m->setPet(QStringLiteral("corvane"));
  const double t = 1000.0;
  PetView day(*m, false), night(*m, true);
  const QImage dayWater = layer(day, t, true), nightWater = layer(night, t, true);
  const QImage dayDuck = layer(day, t, false), nightDuck = layer(night, t, false);
  EXPECT_EQ(dayDuck, nightDuck);
  const duck::Grid frame = duck::duckGrid(duck::petDuck("corvane"), "idle", t);
  for (std::size_t r = 0; r < frame.size(); ++r)
    for (std::size_t c = 0; c < frame[r].size(); ++c) {
      const char letter = frame[r][c];
      const QPoint centre(18 + 3 * static_cast<int>(c) + 1, 47 + 3 * static_cast<int>(r) + 1);
      if (letter == 'f') {
        EXPECT_EQ(dayWater.pixelColor(centre), nightWater.pixelColor(centre));
      }
      if (letter == 'w') {
        EXPECT_TRUE(kittest::near(nightWater.pixelColor(centre), ui::nightWater().at('w')));
      }
    }
}

TEST_F(PetViewTest, GlintsAreComputedOnMirroredColumnsWhileTheWaterIsTurned) {
  m->setPet(QStringLiteral("corvane"));
  PetView view(*m, false, std::nullopt, false);
  const duck::Grid frame = duck::duckGrid(duck::petDuck("corvane"), "idle", 1000.0);
  const long columns = static_cast<long>(frame.front().size());
  // For each column the glint cell (under the first surface letter) and whether it shines.
  auto glints = [&](double t, bool mirrored) {
    std::vector<int> shining;
    for (long c = 0; c < columns; ++c) {
      for (std::size_t r = 0; r + 1 < frame.size(); ++r) {
        const char letter = frame[r][static_cast<std::size_t>(c)];
        if (letter != 'B' && letter != 'b' && letter != 'w') continue;
        if (frame[r + 1][static_cast<std::size_t>(c)] == 'B') {
          const double k = static_cast<double>(mirrored ? columns - 1 - c : c);
          if (std::sin(0.45 * k - 1.4 * t) + 0.6 * std::sin(1.1 * t + 0.8 * k) > 0.95) shining.push_back(int(c));
        }
        break;
      }
    }
    return shining;
  };
  auto drawnGlints = [&](double t) {
    const QImage water = layer(view, t, true);
    std::vector<int> shining;
    for (long c = 0; c < columns; ++c) {
      for (std::size_t r = 0; r + 1 < frame.size(); ++r) {
        const char letter = frame[r][static_cast<std::size_t>(c)];
        if (letter != 'B' && letter != 'b' && letter != 'w') continue;
        if (frame[r + 1][static_cast<std::size_t>(c)] == 'B' &&
            kittest::near(water.pixelColor(18 + 3 * int(c) + 1, 47 + 3 * int(r + 1) + 1), ui::Look{}.sprites().at('b')))
          shining.push_back(int(c));
        break;
      }
    }
    return shining;
  };
  bool sawAny = false;
  // Early times and times like the clock's (seconds since 2001, where the sines' arguments are
  // past a billion).
  for (double t : {1000.0, 1001.3, 1002.7, 8.2e8 + 0.25, 8.2e8 + 1.9, 8.3e8 + 7.4}) {
    const auto expected = glints(t, false);
    sawAny = sawAny || !expected.empty();
    EXPECT_EQ(drawnGlints(t), expected) << t;
  }
  EXPECT_TRUE(sawAny);
  // Turned water: the pattern follows the mirrored column numbers (the layer itself is then
  // mirrored on screen by the view).
  m->setTalking(QStringLiteral("p"));
  m->setAudible(true);
  time.clock.advance(2500ms);
  view.tick();  // the first turn: the duck faces right and the water is mirrored
  ASSERT_TRUE(view.pondRight());
  for (double t : {1000.0, 1001.3, 1002.7}) EXPECT_EQ(drawnGlints(t), glints(t, true)) << t;
}

TEST_F(PetViewTest, TheBubbleRidesJustAboveTheDucksHead) {
  m->setPet(QStringLiteral("corvane"));
  m->setAutoRead(false);
  PetView view(*m);
  const double t = 1000.0;
  const duck::Duck& duck = duck::petDuck("corvane");
  // The sleeping frame's first painted row decides the top.
  const duck::Grid frame = duck::duckGrid(duck, "sleepy", t);
  std::size_t top = 0;
  while (frame[top].find_first_not_of('.') == std::string::npos) ++top;
  const double duckTop = 104 - 3.0 * static_cast<double>(frame.size() - top);
  EXPECT_DOUBLE_EQ(view.duckTop(duck, t), duckTop);
  const QRectF bubble = view.bubbleRect(t);
  // Bubble, 6 points, then the 108-point duck box at the bottom of the 160-point view; the
  // bubble then moves down by the duck's top.
  EXPECT_NEAR(bubble.bottom(), 160 - 108 - 6 + duckTop, 1e-9);
  EXPECT_NEAR(bubble.center().x(), 90, 1e-9);
}

TEST_F(PetViewTest, WhileHeardTheDuckSwingsAndTurnsAtEachEnd) {
  m->setPet(QStringLiteral("rubber"));  // px 2: swings 28 points
  PetView view(*m);
  m->setTalking(QStringLiteral("p"));
  m->setAudible(true);
  EXPECT_EQ(view.swimX(), -28);  // starts towards the left
  EXPECT_FALSE(view.faceRight());
  time.clock.advance(2200ms);
  view.tick();
  EXPECT_TRUE(view.faceRight());  // turns 0.3 s before the swing ends
  EXPECT_FALSE(view.pondRight());
  EXPECT_EQ(view.swimX(), -28);
  time.clock.advance(300ms);
  view.tick();
  EXPECT_TRUE(view.pondRight());
  EXPECT_EQ(view.swimX(), 28);  // and back the other way
  EXPECT_NEAR(view.shownSwimX(), -28, 1e-6);
  time.clock.advance(1250ms);
  EXPECT_NEAR(view.shownSwimX(), 0, 1e-6);  // half way, eased in and out
  time.clock.advance(950ms);
  view.tick();
  EXPECT_FALSE(view.faceRight());

  // A corvane duck (px 3) swings 16 points.
  kittest::TestModel other;
  other->setPet(QStringLiteral("corvane"));
  PetView small(*other);
  other->setTalking(QStringLiteral("p"));
  other->setAudible(true);
  EXPECT_EQ(small.swimX(), -16);
}

TEST_F(PetViewTest, WhenTalkingStopsTheDuckSwimsHomeAndEndsFacingLeft) {
  m->setPet(QStringLiteral("rubber"));
  // From the right: faces left while it swims back, and stays so.
  {
    PetView view(*m);
    m->setTalking(QStringLiteral("p"));
    m->setAudible(true);
    time.clock.advance(2500ms);
    view.tick();
    ASSERT_EQ(view.swimX(), 28);
    m->setAudible(false);  // not heard any more: the duck thinks, and swims home
    EXPECT_EQ(view.swimX(), 0);
    EXPECT_FALSE(view.faceRight());
    for (int step = 0; step < 30; ++step) {
      time.clock.advance(100ms);
      view.tick();
      EXPECT_FALSE(view.faceRight()) << step;
    }
    EXPECT_FALSE(view.pondRight());
    m->setTalking(std::nullopt);
  }
  // From the left: faces right while it swims back, then left again 1.2 s after setting off.
  {
    PetView view(*m);
    m->setTalking(QStringLiteral("p"));
    m->setAudible(true);
    time.clock.advance(1s);
    view.tick();
    ASSERT_EQ(view.swimX(), -28);
    m->setAudible(false);
    EXPECT_EQ(view.swimX(), 0);
    EXPECT_TRUE(view.faceRight());
    time.clock.advance(1190ms);
    view.tick();
    EXPECT_TRUE(view.faceRight());
    EXPECT_TRUE(view.pondRight());
    time.clock.advance(10ms);
    view.tick();
    EXPECT_FALSE(view.faceRight());
    time.clock.advance(300ms);
    view.tick();
    EXPECT_FALSE(view.pondRight());
    EXPECT_FALSE(view.swimTask().busy());
  }
}

TEST_F(PetViewTest, AQuackStampsTheModelAndLooksAgainWhenItIsOver) {
  // The sounds ship with the app (silent here: no sound server is named).
  testsupport::ScopedEnv noServer("PULSE_SERVER", "unix:/nonexistent/native");
  EXPECT_NE(quackSound(), nullptr);
  EXPECT_NE(grindSound(), nullptr);
  m->setAutoRead(false);
  PetView view(*m);
  int changes = 0;
  QObject::connect(&*m, &app::Model::changed, [&] { ++changes; });
  quack(*m);
  EXPECT_EQ(m->quackAt(), now());
  EXPECT_EQ(view.mood(), "quack");
  EXPECT_EQ(changes, 1);
  time.clock.advance(310ms);
  EXPECT_EQ(view.mood(), "sleepy");
  // The refresh that ends the quacking frame everywhere, once its timer has run.
  EXPECT_TRUE(QTest::qWaitFor([&] { return changes >= 2; }, 60000));
  EXPECT_EQ(changes, 2);
}

TEST_F(PetViewTest, FramesRunOnlyWhileTheDuckIsShownAndTheSwimCatchesUpAfter) {
  m->setPet(QStringLiteral("rubber"));
  PetView view(*m);
  const app::GridTimer* frames = &view.frameTimer();
  EXPECT_FALSE(frames->isActive());
  view.show();
  EXPECT_TRUE(frames->isActive());
  EXPECT_EQ(frames->interval(), second / 6);
  m->setTalking(QStringLiteral("p"));
  m->setAudible(true);
  EXPECT_EQ(frames->interval(), second / 30);
  view.hide();
  EXPECT_FALSE(frames->isActive());
  time.clock.advance(2500ms);  // the first swing and turn happen while hidden
  view.show();
  EXPECT_TRUE(view.pondRight());
  EXPECT_EQ(view.swimX(), 28);
}

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
 public:
  int paints = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return QObject::eventFilter(watched, event);
  }
};

// The frame timer runs while the duck is shown, but a frame that would look like the one on
// screen is not painted again: a dozing duck costs next to nothing.
TEST_F(PetViewTest, AFrameThatLooksLikeTheOneShownIsNotPaintedAgain) {
  PetView view(*m);
  PaintCounter counter;
  view.installEventFilter(&counter);
  view.show();
  ASSERT_TRUE(QTest::qWaitFor([&] { return counter.paints >= 1; }, 60000));
  QTest::qWait(50);  // the paints of the showing itself
  const int shown = counter.paints;
  for (int frame = 0; frame < 5; ++frame) {
    view.tick();  // the clock stands still: the same frame
    QCoreApplication::processEvents();
  }
  EXPECT_EQ(counter.paints, shown) << "an unchanged frame was painted again";
  m->setThinking(true);  // another mood and caption
  view.tick();
  EXPECT_TRUE(QTest::qWaitFor([&] { return counter.paints > shown; }, 60000)) << "a changed frame was not painted";
  EXPECT_EQ(view.frameSignature(ui::referenceSeconds()).startsWith(QStringLiteral("thinking|")), true);
}

// A still duck's frame timer passes over the shots whose frames would look like the one on screen,
// up to a second ahead, and wakes for the first that differs; while the duck swims it passes over
// none. The view reads the steady clock itself, somewhere between the test's readings before and
// after the tick (far apart on a loaded machine): a shot's frame is judged only where the frames at
// both ends of that span agree, and a step whose first shot the span leaves open is not judged.
TEST_F(PetViewTest, TheFrameTimerPassesOverShotsThatWouldShowTheSameFrame) {
  using Clock = std::chrono::steady_clock;
  PetView view(*m);
  view.show();
  const app::GridTimer& frames = view.frameTimer();
  const auto gridAfter = [](Clock::time_point instant, std::chrono::nanoseconds interval) {
    return Clock::time_point((instant.time_since_epoch() / interval + 1) * interval);
  };
  int checkedSame = 0, checkedDifferent = 0;
  // Every sine of the picture turns a whole number of times in 20 pi seconds: the steps span that.
  for (int step = 0; step < 380; ++step) {
    time.clock.advance(second / 6);
    const auto before = Clock::now();
    const auto dueBefore = frames.nextShot();
    view.tick();
    const auto after = Clock::now();
    const double t = ui::referenceSeconds();
    const QString shown = view.frameSignature(t);
    const auto interval = frames.interval();
    ASSERT_EQ(interval, second / 6);
    // The frame the view sees for a shot at `instant`, if it is the same wherever in the span it
    // read the clock.
    const auto frameAt = [&](Clock::time_point instant) -> std::optional<QString> {
      const QString early = view.frameSignature(t + std::chrono::duration<double>(instant - after).count() - 0.002);
      const QString late = view.frameSignature(t + std::chrono::duration<double>(instant - before).count() + 0.002);
      return early == late ? std::optional<QString>(early) : std::nullopt;
    };
    // The shot the timer would take without passing over any: its beat's first after now, or an
    // earlier one still due (the test runs no event loop, so a due shot is not taken).
    const auto firstEarly = std::min(dueBefore, gridAfter(before, interval));
    const auto first = std::min(dueBefore, gridAfter(after, interval));
    if (first != firstEarly) continue;
    const auto next = frames.nextShot();
    ASSERT_GE(next, first);
    ASSERT_EQ((next - first) % interval, std::chrono::nanoseconds(0));
    ASSERT_LE(next - first, 1s) << "passed over more than a second";
    for (auto instant = first; instant < next; instant += interval) {
      const auto frame = frameAt(instant);
      if (!frame) continue;
      ++checkedSame;
      EXPECT_EQ(*frame, shown) << "a shot passed over would have shown another frame (step " << step << ")";
    }
    // The shot it wakes for, unless it looked a whole second ahead.
    if (next - first < 1s) {
      if (const auto frame = frameAt(next)) {
        ++checkedDifferent;
        EXPECT_NE(*frame, shown) << "the timer wakes for a frame like the one shown (step " << step << ")";
      }
    }
  }
  // The duck kept still over some shots and changed at others: the checks above saw both.
  EXPECT_GT(checkedSame, 0);
  EXPECT_GT(checkedDifferent, 0);

  // Heard: the duck swims, and every shot is taken.
  m->setTalking(QStringLiteral("p"));
  m->setAudible(true);
  for (int step = 0; step < 30; ++step) {
    time.clock.advance(second / 30);
    view.tick();
    const auto steadyNow = Clock::now();
    const auto interval = frames.interval();
    ASSERT_EQ(interval, second / 30);
    EXPECT_LE(frames.nextShot() - steadyNow, interval) << "a shot was passed over while the duck swims";
  }
}

// The view as it paints now, and the pixels of it that the duck window's cut is made of.
QImage pictureOf(PetView& view) {
  QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  view.render(&image, QPoint(), QRegion(), {});
  return image;
}
QRegion paintedPixels(const QImage& image) { return QRegion(QBitmap::fromImage(image.createAlphaMask())); }

// Collects the regions of the paint events a widget receives.
class PaintedRegions : public QObject {
 public:
  QRegion painted;
  int paints = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      painted += static_cast<QPaintEvent*>(event)->region();
      ++paints;
    }
    return QObject::eventFilter(watched, event);
  }
};

// A frame that only recolours cells (glints, a blink) is painted only where it differs from the
// one before: over twenty seconds at the idle frame rate, with the pointer coming over the duck,
// a change of mood and a reading heard (the duck swims and turns), by day and by night, every pixel that changed between two frames lies in what was painted between
// them (so the picture on screen is the whole new frame), and glints on still water are painted
// in small patches, not over the whole view.
TEST_F(PetViewTest, EachFrameIsPaintedWhereItDiffersFromTheOneBefore) {
  for (const bool night : {false, true}) {
    PetView view(*m, night);
    PaintedRegions regions;
    view.installEventFilter(&regions);
    view.show();
    QTest::qWait(50);
    QImage last = pictureOf(view);
    const int steps = 120;
    int smallPatches = 0;
    for (int step = 0; step < steps; ++step) {
      time.clock.advance(std::chrono::microseconds(1'000'000 / 6));
      if (step == 15) view.setHover(true);
      if (step == 25) view.setHover(false);
      if (step == 40) m->setThinking(true);
      if (step == 50) {  // heard: the duck swims and turns, and the water turns with it
        m->setTalking(QStringLiteral("corvane-app"));
        m->setAudible(true);
      }
      if (step == 70) m->setTalking(std::nullopt);
      regions.painted = QRegion();
      regions.paints = 0;
      view.tick();
      QCoreApplication::processEvents();
      const QRegion painted = regions.painted;  // taken before the picture below paints too
      const int paints = regions.paints;
      const QImage now = pictureOf(view);
      for (int y = 0; y < now.height(); ++y)
        for (int x = 0; x < now.width(); ++x)
          if (now.pixel(x, y) != last.pixel(x, y)) {
            ASSERT_TRUE(painted.contains(QPoint(x, y)))
                << "pixel " << x << "," << y << " changed at step " << step << " but was not painted";
          }
      const QRect bounds = painted.boundingRect();
      if (paints > 0 && bounds.width() * bounds.height() * 4 < view.width() * view.height()) ++smallPatches;
      last = now;
    }
    EXPECT_GT(smallPatches, 10) << "frames that only moved glints were painted whole";
    m->setThinking(false);
    m->setAudible(false);
  }
}

// The duck window is cut to the duck's outline when the desktop shows no translucency; making the
// cut means drawing the whole view again, so the view tells when the outline may have moved. Over
// ten seconds at the idle frame rate, with a change of mood half way, every frame whose outline
// differs from the one before is told, and the glints that move all the time are not.
TEST_F(PetViewTest, EveryOutlineChangeIsToldAndMovingGlintsAreNot) {
  PetView view(*m);
  int told = 0;
  view.setShapeWatcher([&] { ++told; });
  auto picture = [&] { return pictureOf(view); };
  view.tick();
  QImage last = picture();
  const int steps = 60;
  int outlineChanges = 0;
  int otherChanges = 0;
  int toldBefore = told;
  for (int step = 0; step < steps; ++step) {
    time.clock.advance(std::chrono::microseconds(1'000'000 / 6));
    if (step == steps / 2) m->setThinking(true);  // a bubble and another frame
    view.tick();
    const QImage now = picture();
    if (paintedPixels(now) != paintedPixels(last)) {
      ++outlineChanges;
      EXPECT_GT(told, toldBefore) << "an outline change at step " << step << " was not told";
    } else if (now != last) {
      ++otherChanges;
    }
    last = now;
    toldBefore = told;
  }
  EXPECT_GT(outlineChanges, 2);
  EXPECT_GT(otherChanges, told) << "glints moving on still water should not ask for a new cut";
}

// The outline signature stands for the pixels the view paints (what the duck window's cut is made
// of): over ten seconds at the idle frame rate, with the pointer coming over the duck, a change of
// mood and a reading heard (the duck swims and talks), every frame whose painted pixels differ
// from the frame before reads differently, and frames that only recolour pixels (glints, blinks)
// keep the reading of the frame before.
TEST_F(PetViewTest, TheOutlineSignatureChangesWithThePaintedPixelsOnly) {
  PetView view(*m);
  auto picture = [&] { return pictureOf(view); };
  view.tick();
  QImage last = picture();
  QString lastSignature = view.outlineSignature(ui::referenceSeconds());
  const int steps = 60;
  int outlineChanges = 0;
  int recolouredOnly = 0;
  for (int step = 0; step < steps; ++step) {
    time.clock.advance(std::chrono::microseconds(1'000'000 / 6));
    if (step == 10) view.setHover(true);
    if (step == 20) view.setHover(false);
    if (step == 30) m->setThinking(true);
    if (step == 40) {
      m->setTalking(QStringLiteral("corvane-app"));
      m->setAudible(true);
    }
    view.tick();
    const QImage now = picture();
    const QString signature = view.outlineSignature(ui::referenceSeconds());
    if (paintedPixels(now) != paintedPixels(last)) {
      ++outlineChanges;
      EXPECT_NE(signature, lastSignature) << "the painted pixels changed at step " << step;
    } else if (now != last && signature == lastSignature) {
      ++recolouredOnly;
    }
    last = now;
    lastSignature = signature;
  }
  EXPECT_GT(outlineChanges, 4);
  EXPECT_GT(recolouredOnly, 0) << "glints moving on still water changed the outline signature";
}

TEST_F(PetViewTest, AtRestNothingSwims) {
  PetView view(*m);
  m->setThinking(true);
  m->setThinking(false);
  EXPECT_EQ(view.swimX(), 0);
  EXPECT_FALSE(view.swimTask().busy());
}

}  // namespace
}  // namespace corvane::panel
