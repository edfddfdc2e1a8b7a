// The tour's scenes: the story's frames, the pond's duck, the hero's cell and label, the confetti,
// and the timers that stop in still mode.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>

#include <cmath>

#include "app/tour/TourHero.hpp"
#include "app/tour/TourPond.hpp"
#include "app/tour/TourStory.hpp"
#include "app/ui/Scenes.hpp"
#include "shared/duck/Duck.hpp"
#include "tests/app/tour/TourTestSupport.hpp"

using namespace corvane::tour;
using corvane::ui::Look;

namespace {

// storyFrame works out a whole frame from the seconds passed and the still flag alone, so each
// moment is checked without a widget or a clock. The loop is 8 s long, with stage 1 from 2.4 s and
// stage 2 already running at 4.4 s.
TEST(TourStoryTest, FramesAtTheMomentsThatMatter) {
  EXPECT_EQ(TourStory::said.size(), 54);
  // The still flag overrides the time: 1.0 s is passed in, yet the frame is the one at 7.9 s,
  // where the text is fully typed and both arrows show.
  const StoryFrame still = storyFrame(1.0, true);
  EXPECT_DOUBLE_EQ(still.t, 7.9);
  EXPECT_EQ(still.active, (std::array<bool, 3>{true, true, true}));
  EXPECT_EQ(still.arrows, (std::array<bool, 2>{true, true}));
  EXPECT_EQ(still.terminalLines, 7);
  EXPECT_EQ(still.gistLines, 2);
  EXPECT_TRUE(still.gistOrange);
  EXPECT_TRUE(still.gistDone);
  EXPECT_EQ(still.typed, 54);
  EXPECT_FALSE(still.typing);
  EXPECT_TRUE(still.lit);
  for (double bar : still.bars) EXPECT_DOUBLE_EQ(bar, 3);

  const StoryFrame start = storyFrame(0, false);
  EXPECT_EQ(start.stage, 0);
  EXPECT_EQ(start.terminalLines, 1);
  EXPECT_EQ(start.gistLines, 7);
  EXPECT_FALSE(start.gistOrange);
  EXPECT_FALSE(start.gistDone);
  EXPECT_EQ(start.typed, 0);
  EXPECT_FALSE(start.lit);
  EXPECT_EQ(start.active, (std::array<bool, 3>{true, false, false}));
  EXPECT_EQ(start.arrows, (std::array<bool, 2>{false, false}));

  // One line shows at 0 s and the seventh arrives at 12/7, about 1.714 s. The checks stand 1e-9
  // either side because the boundary itself could round either way.
  EXPECT_EQ(storyFrame(12.0 / 7 - 1e-9, false).terminalLines, 6);
  EXPECT_EQ(storyFrame(12.0 / 7 + 1e-9, false).terminalLines, 7);
  EXPECT_EQ(storyFrame(2.4, false).stage, 1) << "the boundary belongs to the later stage";
  // The gist shrinks during stage 1: still 7 lines at 2.4 s, 6 at 2.66 s and 2 at 3.65 s.
  EXPECT_EQ(storyFrame(2.4, false).gistLines, 7);
  EXPECT_EQ(storyFrame(2.66, false).gistLines, 6);
  const StoryFrame early = storyFrame(3.65, false);
  EXPECT_EQ(early.stage, 1);
  EXPECT_EQ(early.gistLines, 2);
  EXPECT_TRUE(early.gistOrange) << "two orange lines already in stage 1";
  EXPECT_FALSE(early.gistDone) << "'Got it.' only in stage 2";
  const StoryFrame pill = storyFrame(4.4, false);
  EXPECT_EQ(pill.stage, 2);
  EXPECT_EQ(pill.typed, 0);
  EXPECT_TRUE(pill.typing) << "the cursor shows from the start of stage 2";
  EXPECT_TRUE(pill.lit);
  EXPECT_EQ(pill.arrows, (std::array<bool, 2>{true, true}));
  EXPECT_EQ(storyFrame(5.0, false).typed, 12);
  // Bars move only while text is being typed. Here |sin(36.3)| is about 0.985, so bar 1 stands
  // near 12.87; once typing ends they rest at 3.
  EXPECT_NEAR(storyFrame(5.0, false).bars[1], std::abs(std::sin(35 + 1.3)) * 9 + 4, 1e-9);
  const StoryFrame typed = storyFrame(7.1, false);
  EXPECT_EQ(typed.typed, 54);
  EXPECT_FALSE(typed.typing);
  EXPECT_DOUBLE_EQ(typed.bars[0], 3);
  EXPECT_EQ(storyFrame(8.5, false).stage, 0) << "the loop starts again after 8 s";
  EXPECT_EQ(storyFrame(8.5, false).terminalLines, 2);
  // Negative time is clamped, not wrapped: -3 taken round the 8 s loop would give 5 s, in the
  // middle of stage 2.
  EXPECT_DOUBLE_EQ(storyFrame(-3, false).t, 0) << "a clock set back shows the start";
}

TEST(TourStoryTest, ItsClockRunsFromItsCreation) {
  kittest::ensureApp();
  kittest::TestModel model;
  tourtest::ManualTime time(2000);
  TourStory story(*model, Look{}, false);
  // 3 s lies between 2.4 and 4.4, hence stage 1; 5 s more makes 8, where the loop is back at stage
  // 0.
  time.advance(3);
  EXPECT_EQ(story.frame().stage, 1);
  time.advance(5);
  EXPECT_EQ(story.frame().stage, 0);
  EXPECT_TRUE(story.ticking());
  TourStory still(*model, Look{}, true);
  EXPECT_FALSE(still.ticking());
  EXPECT_DOUBLE_EQ(still.frame().t, 7.9);
}

TEST(TourPondTest, PokesOverrideMoodAndBubble) {
  kittest::ensureApp();
  kittest::TestModel model;
  tourtest::ManualTime time;
  tourtest::SoundLog sounds;
  TourPond pond(*model, Look{}, 0.5, QStringLiteral("Try a key!"), QStringLiteral("thinking"), true, false);
  pond.resize(880, 150);
  EXPECT_EQ(pond.effectiveMood(), QStringLiteral("thinking"));
  EXPECT_EQ(pond.effectiveBubble(), QStringLiteral("Try a key!"));
  EXPECT_NEAR(pond.duckInterval(), 1.0 / 6, 1e-12);

  // The press goes straight to the widget, so no window has to be shown. The duck's rectangle is
  // read anew for each click, and the press alone counts as a poke, with no release.
  auto click = [&pond] {
    const QPointF at = pond.duckRect().center();
    QMouseEvent press(QEvent::MouseButtonPress, at, pond.mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&pond, &press);
  };
  click();
  EXPECT_EQ(pond.effectiveMood(), QStringLiteral("talking"));
  EXPECT_EQ(pond.effectiveBubble(), QStringLiteral("Quack!"));
  EXPECT_NEAR(pond.duckInterval(), 1.0 / 12, 1e-12);
  time.advance(0.2);
  click();
  time.advance(0.2);
  // The clicks fall at 0, 0.2 and 0.4 s. The third finds two taps younger than 1.2 s and so starts
  // a party, which lasts until 1.6 s.
  click();
  EXPECT_EQ(pond.effectiveMood(), QStringLiteral("idle")) << "a party wins over a running quack";
  EXPECT_EQ(pond.effectiveBubble(), QStringLiteral("Quack quack!"));
  EXPECT_NEAR(pond.duckInterval(), 1.0 / 30, 1e-12);
  EXPECT_EQ(sounds.played.back(), Sound::grind);
  time.advance(0.35);  // quacks of 0.0 and 0.2 end at 0.7 and 0.9 ... the second is still running
  time.advance(0.5);   // t = 1.25: party (1.2 s) still on until 1.6
  EXPECT_EQ(pond.effectiveBubble(), QStringLiteral("Quack quack!"));
  // Now t = 1.65, past the party's end, so the mood and bubble given to the constructor show
  // again.
  time.advance(0.4);
  EXPECT_EQ(pond.effectiveBubble(), QStringLiteral("Try a key!"));
  EXPECT_EQ(pond.effectiveMood(), QStringLiteral("thinking"));

  pond.setAway(true);
  const QPointF at = pond.duckRect().center();
  QMouseEvent press(QEvent::MouseButtonPress, at, pond.mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&pond, &press);
  // The earlier quacks ran out by 0.9 s, so a count of 0 here can only mean that this click was
  // ignored.
  EXPECT_EQ(pond.pokes().quack, 0) << "a duck that is away takes no clicks";
}

TEST(TourPondTest, TheDuckSwimsToItsPlaceOnTheWaterline) {
  kittest::ensureApp();
  kittest::TestModel model;
  tourtest::ManualTime time;
  // Without animations a new place takes effect at once, so duckRect can be read straight after
  // setX. The setting outlives this test and has to be turned on again at the end.
  corvane::ui::setAnimations(false);
  for (const char* kind : {"corvane", "rubber", "white", "mallard"}) {
    model->setPet(QString::fromLatin1(kind));
    TourPond pond(*model, Look{}, 0.7, std::nullopt, QStringLiteral("idle"), false, false);
    pond.resize(880, 150);
    const auto& duck = corvane::duck::petDuck(kind);
    const double cell = duck.px * 1.5;
    EXPECT_DOUBLE_EQ(pond.cell(), cell);
    const int k = waterlineRow(kind);
    EXPECT_EQ(k, duck.icon ? 16 : 36) << kind;
    const QRectF rect = pond.duckRect();
    // Sprite row k lies on the waterline (150 - depth).
    EXPECT_NEAR(rect.top() + 18 + cell * k, 150 - corvane::ui::PondScene::depth, 1e-9) << kind;
    EXPECT_NEAR(rect.center().x(), 880 * 0.7, 1e-9) << kind;
    // 0.99 x 880 = 871.2 would put the duck's centre beyond the limit of 860 for its right edge.
    pond.setX(0.99);  // clamped to 20 from the right edge
    EXPECT_NEAR(pond.duckRect().right(), 880 - 20, 1e-9) << kind;
    EXPECT_TRUE(pond.faceRight());
    pond.setX(0.1);
    EXPECT_FALSE(pond.faceRight());
    // Setting the same place again must keep the direction; a comparison that counted equal places
    // as a move to the right would flip the duck.
    pond.setX(0.1);
    EXPECT_FALSE(pond.faceRight()) << "only a change of place turns the duck";
  }
  corvane::ui::setAnimations(true);
}

TEST(TourHeroTest, CellLabelAndParty) {
  // The cell goes in half steps up to 7. 37 x 7 = 259 and 40 x 6.5 = 260, while 45 gets 5.5, as 6
  // would already make 270. 20 stays at 7 although larger cells would fit that width.
  EXPECT_DOUBLE_EQ(heroCell(40), 6.5);
  EXPECT_DOUBLE_EQ(heroCell(20), 7);
  EXPECT_DOUBLE_EQ(heroCell(37), 7);
  EXPECT_DOUBLE_EQ(heroCell(45), 5.5);

  kittest::ensureApp();
  kittest::TestModel model;
  tourtest::ManualTime time;
  tourtest::SoundLog sounds;
  TourHero hero(*model, Look{}, QStringLiteral("idle"), false);
  EXPECT_EQ(hero.label(), QStringLiteral("Hi! I'm Quib."));
  EXPECT_FALSE(hero.ticking()) << "still: the timeline is paused";
  hero.setMood(QStringLiteral("talking"));
  EXPECT_EQ(hero.label(), QStringLiteral("♪ ♪"));
  const QPointF at = hero.picture().center();
  auto click = [&] {
    QMouseEvent press(QEvent::MouseButtonPress, at, hero.mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&hero, &press);
  };
  click();
  EXPECT_EQ(hero.label(), QStringLiteral("Quack!"));
  // No time passes between the three clicks, so all of them count towards the party.
  click();
  click();
  EXPECT_EQ(hero.label(), QStringLiteral("Quack quack!"));
  EXPECT_EQ(hero.effectiveMood(), QStringLiteral("idle")) << "a party shows the idle frames even while talking";
  EXPECT_FALSE(hero.ticking()) << "clicks in still mode do not start the picture";
  // 1.3 s outlasts both the quack (0.7 s) and the party (1.2 s). Reactions end on their own delay
  // even though the still picture never ticks.
  time.advance(1.3);
  EXPECT_EQ(hero.label(), QStringLiteral("♪ ♪"));
}

TEST(ConfettiTest, ParticlesFromTheTimeAlone) {
  EXPECT_TRUE(confettiAt(0, 880).empty()) << "every local time is <= 0 at the start";
  const auto later = confettiAt(1.5, 880);
  // Each start delay is below 0.9 s, so at 1.5 s all 90 particles are on their way and none has
  // begun to fade.
  EXPECT_EQ(later.size(), 90u);
  for (const auto& square : later) {
    EXPECT_DOUBLE_EQ(std::fmod(square.square.x(), 3), 0);
    EXPECT_DOUBLE_EQ(std::fmod(square.square.y(), 3), 0);
    EXPECT_TRUE(square.square.width() == 6 || square.square.width() == 4.5);
    EXPECT_DOUBLE_EQ(square.opacity, 1);
  }
  // Particle 0 uses e = 0: it starts 0.9 h(78.233) late.
  const double v = std::sin(78.233) * 43758.5453;
  // trunc keeps the sign of v, so abs is needed to bring the fraction into 0 to 1 and the delay
  // into 0 to 0.9 s.
  const double delay = 0.9 * std::abs(v - std::trunc(v));
  const auto first = confettiAt(delay + 3.5, 880);
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first.front().colour, 0);
  EXPECT_NEAR(first.front().opacity, 0.5, 1e-9);
  for (const auto& square : confettiAt(4.95, 880)) EXPECT_LT(square.opacity, 1);
  // With delays under 0.9 s, even the last particle to start is more than 4.1 s old here, so
  // hardly anything may be left of it.
  for (const auto& square : confettiAt(5.0, 880)) EXPECT_LE(square.opacity, 0.1 + 1e-9);
  EXPECT_EQ(confettiColours().size(), 5u);

  kittest::ensureApp();
  tourtest::ManualTime time;
  Confetti confetti(time.seconds());
  EXPECT_TRUE(confetti.ticking());
  time.advance(4.9);
  EXPECT_FALSE(confetti.over());
  time.advance(0.2);
  EXPECT_TRUE(confetti.over()) << "gone after 5 s";
  EXPECT_FALSE(confetti.ticking());
}

TEST(SceneTicksTest, StillScenesAskForNoRedraws) {
  kittest::ensureApp();
  kittest::TestModel model;
  // The host owns the three scenes and deletes them on return, so the second run counts no ticks
  // of the first. It is never shown: the ticks counted come without any painting.
  auto run = [&](bool animate) {
    QWidget host;
    host.resize(900, 600);
    // TourStory takes a still flag where the other two take an animate flag, hence the negation.
    new TourStory(*model, Look{}, !animate, &host);
    new TourPond(*model, Look{}, 0.5, QStringLiteral("Hi"), QStringLiteral("talking"), animate, false, &host);
    new TourHero(*model, Look{}, QStringLiteral("talking"), animate, &host);
    // sceneTicks is a running total, so only the difference over the wait counts. The wait is 400
    // ms of real time, not a ManualTime.
    const auto before = sceneTicks();
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 400) QApplication::processEvents(QEventLoop::AllEvents, 50);
    return sceneTicks() - before;
  };
  EXPECT_EQ(run(false), 0u);
  // The bound is kept low because a busy machine may deliver far fewer ticks in 400 ms; for still
  // scenes the count must be exactly 0.
  EXPECT_GT(run(true), 5u);
}

}  // namespace
