// The tour's frame: the first screen from the launch arguments, moving between screens, the
// footer, Esc and Return, finishing, the duck's mood, the settings window's size and the
// practice keys switched on with their screen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBoxLayout>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QScrollArea>
#include <QTest>

#include <string>

#include "app/core/Model.hpp"
#include "app/tour/TerminalAutomation.hpp"
#include "app/tour/Tour.hpp"
#include "app/tour/TourHero.hpp"
#include "app/tour/TourKeys.hpp"
#include "app/tour/TourParts.hpp"
#include "app/tour/TourPond.hpp"
#include "app/ui/Scenes.hpp"
#include "app/ui/WorkArea.hpp"
#include "tests/app/tour/TourTestSupport.hpp"

using namespace corvane::tour;
using corvane::ui::Look;

namespace {

using tourtest::FakeTerminals;

struct Harness {
  Harness(QStringList arguments = {}, bool still = false) {
    kittest::ensureApp();
    corvane::ui::setAnimations(false);
    TourSetup setup;
    setup.model = &*model;
    setup.keys = &keys;
    setup.still = still;
    setup.arguments = arguments;
    setup.voices = [] { return std::vector<corvane::app::VoiceRow>{}; };
    setup.terminals = terminals;
    setup.background = [](std::function<void()> work) { work(); };
    setup.showPanel = [this] { ++panelOpened; };
    tour = std::make_unique<Tour>(Look{}, [this] { ++closed; }, setup);
    tour->resize(880, 680);
  }
  ~Harness() { corvane::ui::setAnimations(true); }
  kittest::TestModel model;
  kittest::ActionLog actions;
  tourtest::ManualTime time;
  tourtest::SoundLog sounds;
  TourKeys keys;
  std::shared_ptr<FakeTerminals> terminals = std::make_shared<FakeTerminals>();
  int closed = 0;
  int panelOpened = 0;
  std::unique_ptr<Tour> tour;
};

TEST(TourFrameTest, TheFirstScreenComesFromTheFirstUsableTourArgument) {
  struct Case {
    QStringList args;
    int step;
  };
  const std::vector<Case> cases = {
      {{}, 0},
      {{"--tour"}, 0},
      {{"--tour=", "--tour=x", "--tour=3"}, 3},
      {{"--tour=9"}, 0},   // out of range: passed over, not read past the tables
      {{"--tour=-1"}, 0},
      {{"--tour=8", "--tour=7"}, 7},
      {{"--tour= 2"}, 0},
      {{"--page=voice", "--tour=05"}, 5},
  };
  for (const auto& c : cases) EXPECT_EQ(startingStep(c.args), c.step) << c.args.join(' ').toStdString();
  Harness h({"--tour=3"});
  EXPECT_EQ(h.tour->step(), 3);
  EXPECT_DOUBLE_EQ(h.tour->pond()->x(), 0.14);
  Harness far({"--tour=9"});
  EXPECT_EQ(far.tour->step(), 0);
}

TEST(TourFrameTest, ScreenZeroHasNoBackAnAccentedForwardAndTheDuckAway) {
  Harness h;
  h.tour->show();
  EXPECT_FALSE(h.tour->backButton()->isVisible());
  auto* next = static_cast<SymbolChunky*>(h.tour->forwardButton());
  EXPECT_EQ(next->label(), QStringLiteral("Let's set it up"));
  EXPECT_EQ(next->faceColour(), corvane::ui::voiceOrange());
  EXPECT_FALSE(h.tour->pond()->effectiveBubble().has_value());
  EXPECT_NE(h.tour->hero(), nullptr);
  next->click();
  EXPECT_EQ(h.tour->step(), 1);
  EXPECT_TRUE(h.tour->backButton()->isVisible());
  EXPECT_EQ(static_cast<SymbolChunky*>(h.tour->forwardButton())->label(), QStringLiteral("Got it"));
  EXPECT_EQ(h.tour->pond()->effectiveBubble(), QStringLiteral("Watch this."));
}

TEST(TourFrameTest, GoIgnoresTheCurrentAndOutOfRangeScreensAndSlidesByDirection) {
  Harness h({"--tour=4"});
  corvane::ui::setAnimations(true);
  h.tour->show();
  QWidget* before = h.tour->screen();
  h.tour->dots()[4]->click();
  EXPECT_EQ(h.tour->screen(), before) << "the current dot changes nothing";
  h.tour->go(-1);
  h.tour->go(8);
  EXPECT_EQ(h.tour->step(), 4);
  h.tour->dots()[1]->click();
  EXPECT_EQ(h.tour->step(), 1);
  EXPECT_FALSE(h.tour->forward());
  EXPECT_LT(h.tour->screenOffset(), 0) << "a dot to the left slides the screen in from the left";
  // The old screen slides out the other way, under the new one, and takes no clicks.
  ASSERT_EQ(h.tour->leavingScreen(), before);
  EXPECT_TRUE(before->testAttribute(Qt::WA_TransparentForMouseEvents));
  h.time.advance(0.1);
  EXPECT_GT(h.tour->leavingOffset(), 0);
  EXPECT_LT(h.tour->leavingOffset(), 50);
  QWidget* one = h.tour->screen();
  h.tour->backButton()->click();
  EXPECT_EQ(h.tour->step(), 0);
  EXPECT_EQ(h.tour->leavingScreen(), one) << "a newer change sends the older leaving screen away at once";
  h.tour->go(6);
  EXPECT_TRUE(h.tour->forward());
  EXPECT_GT(h.tour->screenOffset(), 0);
  h.time.advance(0.1);
  EXPECT_LT(h.tour->leavingOffset(), 0) << "moving on, the old screen leaves to the left";
  EXPECT_GT(h.tour->leavingOffset(), -50);
  h.time.advance(2);
  EXPECT_NEAR(h.tour->screenOffset(), 0, 0.5);
  // The next frame sees the slide over (waiting for it, however slow the machine).
  EXPECT_TRUE(QTest::qWaitFor([&] { return h.tour->leavingScreen() == nullptr; }, 60000))
      << "gone once it has slid out";
  EXPECT_EQ(h.tour->screen()->parentWidget()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).size(), 1);
}

TEST(TourFrameTest, StillToursChangeScreensWithoutMotion) {
  Harness h({}, true);
  corvane::ui::setAnimations(true);
  h.tour->show();
  h.tour->go(3);
  EXPECT_DOUBLE_EQ(h.tour->screenOffset(), 0);
  EXPECT_EQ(h.tour->leavingScreen(), nullptr) << "the old screen goes at once";
  EXPECT_FALSE(h.tour->pond()->ticking());
  h.tour->go(7);
  EXPECT_EQ(h.tour->confetti(), nullptr) << "no confetti in still mode";
  EXPECT_TRUE(h.tour->party().has_value());
  h.tour->go(0);
  ASSERT_NE(h.tour->hero(), nullptr);
  EXPECT_FALSE(h.tour->hero()->ticking());
}

TEST(TourFrameTest, EscOnlyClosesAndReturnFinishesOnTheLastScreen) {
  Harness h({"--tour=2"});
  h.tour->show();
  QTest::keyClick(h.tour.get(), Qt::Key_Escape);
  EXPECT_EQ(h.closed, 1);
  EXPECT_EQ(h.tour->step(), 2);
  EXPECT_TRUE(h.sounds.played.empty()) << "Close does not quack";
  QTest::keyClick(h.tour.get(), Qt::Key_Return);
  EXPECT_EQ(h.tour->step(), 3) << "Return moves on";
  h.tour->go(7);
  QTest::keyClick(h.tour.get(), Qt::Key_Return);
  EXPECT_EQ(h.tour->step(), 7) << "no screen 8";
  EXPECT_EQ(h.closed, 2);
  EXPECT_EQ(h.sounds.played, std::vector<Sound>{Sound::quack});
  EXPECT_EQ(h.panelOpened, 0);
  h.time.advance(0.34);
  EXPECT_EQ(h.panelOpened, 0);
  h.time.advance(0.02);
  EXPECT_EQ(h.panelOpened, 1) << "the panel opens 0.35 s after finishing";
}

TEST(TourFrameTest, EscAndReturnReachTheTourWhenNothingInItsWindowHasTheFocus) {
  Harness h({"--tour=2"});
  QWidget window;
  (new QVBoxLayout(&window))->addWidget(h.tour.get());
  window.show();
  h.tour->clearFocus();  // as the settings window does when it appears
  ASSERT_EQ(window.focusWidget(), nullptr);
  QTest::keyClick(&window, Qt::Key_Return);
  EXPECT_EQ(h.tour->step(), 3);
  QTest::keyClick(&window, Qt::Key_A);
  QTest::keyClick(&window, Qt::Key_Return, Qt::ShiftModifier);
  EXPECT_EQ(h.tour->step(), 3) << "other keys are left alone";
  QTest::keyClick(&window, Qt::Key_Escape);
  EXPECT_EQ(h.closed, 1);
  // Once the tour is hidden the window's keys are its own again.
  h.tour->hide();
  QTest::keyClick(&window, Qt::Key_Return);
  QTest::keyClick(&window, Qt::Key_Escape);
  EXPECT_EQ(h.tour->step(), 3);
  EXPECT_EQ(h.closed, 1);
  h.tour->setParent(nullptr);  // the harness owns the tour
}

TEST(TourFrameTest, FinishClosesTheSettingsWindow) {
  Harness h({"--tour=7"});
  QWidget settings;
  settings.setWindowTitle(QStringLiteral("Corvane Settings"));
  settings.show();
  h.tour->show();
  h.tour->forwardButton()->click();
  EXPECT_FALSE(settings.isVisible());
  EXPECT_EQ(h.closed, 1);
}

TEST(TourFrameTest, TheDucksMoodFirstMatchWins) {
  Harness h;
  h.tour->show();
  EXPECT_EQ(h.tour->mood(), QStringLiteral("idle"));
  h.model->setTalking(QStringLiteral("api"));
  EXPECT_EQ(h.tour->mood(), QStringLiteral("thinking")) << "speaking but not audible yet";
  h.model->setAudible(true);
  h.model->setLoading(true);
  EXPECT_EQ(h.tour->mood(), QStringLiteral("talking"));
  h.tour->go(3);
  EXPECT_EQ(h.tour->bubble(), QStringLiteral("♪ ♪"));
  h.model->setTalking(std::nullopt);
  EXPECT_EQ(h.tour->mood(), QStringLiteral("loading"));
  h.model->setLoading(false);
  h.model->setThinking(true);
  EXPECT_EQ(h.tour->mood(), QStringLiteral("thinking"));
  h.model->setThinking(false);
  EXPECT_EQ(h.tour->bubble(), QStringLiteral("Who writes for me?"));
  h.tour->go(6);
  ASSERT_TRUE(h.keys.active());
  h.keys.take(QStringLiteral("read"));
  EXPECT_EQ(h.tour->mood(), QStringLiteral("talking"));
  h.time.advance(0.9);
  EXPECT_EQ(h.tour->mood(), QStringLiteral("idle"));
  h.tour->go(7);
  EXPECT_FALSE(h.keys.active());
  EXPECT_EQ(h.tour->mood(), QStringLiteral("talking")) << "the finale's first 2.5 s";
  h.time.advance(2.49);
  EXPECT_EQ(h.tour->mood(), QStringLiteral("talking"));
  h.time.advance(0.02);
  EXPECT_EQ(h.tour->mood(), QStringLiteral("idle"));
  EXPECT_EQ(h.tour->pond()->effectiveMood(), QStringLiteral("idle")) << "the pond follows after the party's end";
}

TEST(TourFrameTest, VoiceReadyFollowsTheEngine) {
  Harness h;
  auto& m = *h.model;
  m.setEngine(QStringLiteral("cloud"));
  m.setHasVoiceKey(false);
  m.setHasVoiceTime(false);
  EXPECT_FALSE(h.tour->voiceReady());
  m.setHasVoiceKey(true);
  EXPECT_TRUE(h.tour->voiceReady());
  // A key the service refused, or one without credits, asks for another key.
  for (const char* refused : {"key", "credits"}) {
    m.setVoiceRefused(QString::fromLatin1(refused));
    EXPECT_FALSE(h.tour->voiceReady()) << refused;
  }
  m.setVoiceRefused(QString());
  EXPECT_TRUE(h.tour->voiceReady());
  m.setEngine(QStringLiteral("rivaru"));
  m.setRivaruInstalled(false);
  EXPECT_EQ(h.tour->voiceReady(), m.engineInstalled());
  m.setRivaruInstalled(true);
  EXPECT_EQ(h.tour->voiceReady(), m.engineInstalled());
}

TEST(TourFrameTest, ThePracticeKeysAreOnOnlyWhileTheirScreenIsShown) {
  Harness h({"--tour=6"});
  EXPECT_FALSE(h.keys.active()) << "not before the tour is on screen";
  h.tour->show();
  EXPECT_TRUE(h.keys.active());
  h.tour->go(5);
  EXPECT_FALSE(h.keys.active());
  h.tour->go(6);
  EXPECT_TRUE(h.keys.active());
  h.tour->hide();
  EXPECT_FALSE(h.keys.active());
}

TEST(TourFrameTest, TheSettingsWindowGrowsForTheTourAndKeepsItsSizeAfter) {
  struct Case {
    QRect frame;
    std::optional<QRect> visible;
    QRect expected;
  };
  const std::vector<Case> cases = {
      {{100, 50, 820, 700}, std::nullopt, {70, 50, 880, 700}},
      {{100, 50, 900, 700}, std::nullopt, {100, 50, 900, 700}},
      {{100, 50, 1000, 600}, std::nullopt, {100, 50, 1000, 680}},
      {{1500, 50, 820, 620}, QRect(0, 0, 1920, 1080), {1040, 50, 880, 680}},   // kept inside the right edge
      {{-20, 900, 700, 520}, QRect(0, 0, 1920, 1080), {0, 400, 880, 680}},     // and above the bottom
  };
  for (const auto& c : cases) EXPECT_EQ(tourFrame(c.frame, c.visible), c.expected);

  // The offscreen screen is 800 x 600: the window grows as far as the room allows, and its least
  // size is bounded by the room too.
  Harness h;
  QWidget settings;
  settings.setWindowTitle(QStringLiteral("Corvane Settings"));
  settings.setGeometry(100, 100, 720, 520);
  settings.show();
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  const QMargins decoration = corvane::ui::decorationOf(settings);
  h.tour->show();
  QApplication::processEvents();
  const QSize room = corvane::ui::boundedByWorkArea(QSize(880, 680), area, decoration);
  ASSERT_LT(room.width(), 880) << "the offscreen screen is larger than this test expects";
  EXPECT_EQ(settings.minimumSize(), room);
  EXPECT_EQ(settings.size(), room);
  EXPECT_TRUE(area.contains(settings.geometry().marginsAdded(decoration)));
  h.tour->hide();
  QApplication::processEvents();
  EXPECT_EQ(settings.minimumSize(), corvane::ui::boundedByWorkArea(QSize(700, 520), area, decoration));
  EXPECT_EQ(settings.size(), room) << "never shrunk after the tour";
}

// On short work areas (laptop screens at their desktop scale, below a top bar of 28), with a
// title bar of 24: the window grown for the tour is never above the work area's top nor larger
// than it, wherever it stood.
TEST(TourFrameTest, OnShortWorkAreasTheTourWindowStaysInside) {
  const QMargins frame(1, 24, 1, 1);
  for (const QSize screen : {QSize(1536, 864), QSize(1280, 720), QSize(1280, 800), QSize(960, 540)}) {
    const QRect area(0, 28, screen.width(), screen.height() - 28);
    for (const QRect start : {QRect(68, 52, 820, 620), QRect(400, 300, 820, 620), QRect(0, 28, 700, 520),
                              QRect(200, 40, 820, 400)}) {
      SCOPED_TRACE(std::to_string(screen.width()) + "x" + std::to_string(screen.height()) + " from " +
                   std::to_string(start.x()) + "," + std::to_string(start.y()));
      const QRect placed = tourFrame(start, area, frame);
      const QRect outer = placed.marginsAdded(frame);
      EXPECT_TRUE(area.contains(outer)) << outer.x() << "," << outer.y() << " " << outer.width() << "x" << outer.height();
      EXPECT_GE(outer.top(), area.top());
      EXPECT_EQ(placed.width(), std::min(880, area.width() - 2));
      EXPECT_EQ(placed.height(), std::min(std::max(680, start.height()), area.height() - 25));
    }
  }
}

}  // namespace

namespace {

// The left, top, right and bottom margins of a widget's layout.
std::vector<int> marginsOf(const QWidget* widget) {
  const QMargins m = widget->layout()->contentsMargins();
  return {m.left(), m.top(), m.right(), m.bottom()};
}

}  // namespace

// A low window (a short work area, a large desktop scale: 1024x600 at scale 2 leaves 512x254
// points) gives the screen the room: the bars are compact, the logo gives way and the page's side
// margins narrow, so that more of each screen shows between them; the Close, Back and forward
// buttons stay whole in their bars. A window of the tour's size keeps the full bars.
TEST(TourFrameTest, ALowWindowHasCompactBarsAndANarrowWindowNarrowMargins) {
  struct Case {
    QSize size;
    int topBar, footer;
    bool logo;
    int pageSide;
  };
  const Case cases[] = {
      {{880, 680}, 56, 72, true, 44},
      {{1000, 800}, 56, 72, true, 44},
      {{880, 479}, 36, 60, false, 44},
      {{683, 338}, 36, 60, false, 16},
      {{512, 254}, 36, 60, false, 16},
      {{700, 520}, 56, 72, true, 16},
  };
  for (int step : {0, 2, 4}) {
    Harness h({QStringLiteral("--tour=%1").arg(step)});
    h.tour->show();
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.size.width()) + "x" + std::to_string(c.size.height()) + " on screen " +
                   std::to_string(step));
      h.tour->resize(c.size);
      QApplication::processEvents();
      auto* top = h.tour->findChild<QWidget*>(QStringLiteral("tourTopBar"));
      auto* footer = h.tour->findChild<QWidget*>(QStringLiteral("tourFooter"));
      ASSERT_NE(top, nullptr);
      ASSERT_NE(footer, nullptr);
      EXPECT_EQ(top->height(), c.topBar);
      EXPECT_EQ(footer->height(), c.footer);
      // (Logo has no meta-object of its own: findChild would take any widget for it.)
      const QWidget* logo = nullptr;
      for (const QWidget* child : top->findChildren<QWidget*>())
        if (dynamic_cast<const corvane::ui::Logo*>(child) != nullptr) logo = child;
      ASSERT_NE(logo, nullptr);
      EXPECT_EQ(logo->isVisibleTo(h.tour.get()), c.logo);
      auto* scroll = qobject_cast<QScrollArea*>(h.tour->screen());
      ASSERT_NE(scroll, nullptr);
      EXPECT_EQ(marginsOf(scroll->widget()), (std::vector<int>{c.pageSide, 14, c.pageSide, 0}));
      // The screen lies between the bars, and each button whole in its bar.
      EXPECT_EQ(scroll->mapTo(h.tour.get(), QPoint(0, 0)).y(), c.topBar);
      for (QAbstractButton* button : {h.tour->closeButton(), h.tour->forwardButton()}) {
        QWidget* bar = button == h.tour->closeButton() ? top : footer;
        const QRect inBar(button->mapTo(bar, QPoint(0, 0)), button->size());
        EXPECT_TRUE(bar->rect().contains(inBar)) << button->accessibleName().toStdString() << " at " << inBar.y()
                                                 << "+" << inBar.height() << " in " << bar->height();
      }
    }
    // A new screen shown in a narrow window (the last size) gets the narrow margins too.
    h.tour->go(step + 1);
    QApplication::processEvents();
    auto* scroll = qobject_cast<QScrollArea*>(h.tour->screen());
    EXPECT_EQ(marginsOf(scroll->widget()), (std::vector<int>{16, 14, 16, 0}));
  }
}
