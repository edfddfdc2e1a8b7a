// The duck's quick-controls card and the controller that shows it: texts, the look, what each
// control sends and in which order it closes the card, and how the card is closed.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

#include "app/core/Hotkeys.hpp"
#include "app/panel/PanelPlacement.hpp"
#include "app/panel/PetMenu.hpp"
#include "app/panel/PetMenuController.hpp"
#include "app/ui/KitActions.hpp"
#include "app/ui/Look.hpp"
#include "tests/app/ui/KitTestSupport.hpp"

namespace corvane::panel {
namespace {

class PetMenuTest : public ::testing::Test {
 protected:
  struct App {
    App() {
      kittest::ensureApp();
      ui::setAnimations(false);
    }
    ~App() { ui::setAnimations(true); }
  } app;
  kittest::TestModel m;
  kittest::ActionLog log;
  QStringList events;  // what the card asked for, in order: "dismiss", "settings", "run <args>"

  PetMenuActions recorded() {
    log.runs.clear();
    return PetMenuActions{[this] { events << "dismiss"; }, [this] { events << "settings"; }};
  }
  void recordRuns() {
    ui::kitActions().run = [this](const QStringList& args, std::optional<QString>) { events << "run " + args.join(' '); };
  }
};

TEST_F(PetMenuTest, TextsAndTheLevelHints) {
  PetMenu menu(*m, {});
  EXPECT_EQ(menu.title()->text(), "Corvane");
  EXPECT_EQ(menu.closeButton()->toolTip(), "Close  Esc");
  EXPECT_EQ(menu.closeButton()->accessibleName(), "Close quick controls");
  EXPECT_EQ(menu.readButton()->text(), "Read this tab");
  EXPECT_EQ(menu.stopButton()->accessibleName(), "Stop playback");
  EXPECT_EQ(menu.stopButton()->toolTip(), "Stop  stop:Ctrl+Alt+G");
  EXPECT_EQ(menu.commandRow(0)->text(), "Tell me more");
  EXPECT_EQ(menu.commandRow(1)->text(), "Go to talking tab");
  EXPECT_EQ(menu.commandRow(2)->text(), "Catch up");
  EXPECT_EQ(menu.autoSwitch()->accessibleName(), "Auto-read replies");
  EXPECT_EQ(menu.autoSwitch()->toolTip(), "Read new replies automatically  auto:Ctrl+Alt+G");
  EXPECT_EQ(menu.settingsButton()->text(), "Settings");
  EXPECT_EQ(menu.hideButton()->text(), "Hide Quib");
  EXPECT_EQ(menu.width(), 322);

  struct Case {
    QString mode, hint;
  };
  for (const Case& c : std::vector<Case>{{"brief", "Just the outcome, in one sentence."},
                                         {"summary", "The key points, in 2–4 short sentences."},
                                         {"detailed", "The outcome, context and next steps."},
                                         {"full", "Everything in the reply, spoken naturally."},
                                         {"something else", "The key points, in 2–4 short sentences."}}) {
    EXPECT_EQ(PetMenu::levelHint(c.mode), c.hint);
    m->setMode(c.mode);
    PetMenu shown(*m, {});
    ASSERT_NE(shown.levelPicker()->hintLabel(), nullptr);
    EXPECT_EQ(shown.levelPicker()->hintLabel()->text(), c.hint) << c.mode;
  }
}

// Read and Stop answer, inside the card, the shortcuts set for them (as the command rows do), not
// the defaults: a shortcut changed in settings moves with them, and one turned off leaves none.
TEST_F(PetMenuTest, ReadAndStopAnswerTheShortcutsThatAreSet) {
  const app::Combo ctrlShiftX{7, app::controlBit | app::shiftBit};  // X
  const app::Combo altF6{97, app::optionBit};                        // F6
  struct Case {
    const char* what;
    app::ComboMap hotkeys;
    QKeySequence read, stop;
  };
  app::ComboMap moved = app::Hotkeys::defaults();
  moved[QStringLiteral("read")] = ctrlShiftX;
  moved[QStringLiteral("stop")] = altF6;
  app::ComboMap off = app::Hotkeys::defaults();
  off[QStringLiteral("read")] = app::Combo::off();
  off[QStringLiteral("stop")] = app::Combo::off();
  const std::vector<Case> cases = {
      {"the defaults", app::Hotkeys::defaults(), QKeySequence("Ctrl+Alt+R"), QKeySequence("Ctrl+Alt+S")},
      {"changed in settings", moved, QKeySequence("Ctrl+Shift+X"), QKeySequence("Alt+F6")},
      {"turned off", off, QKeySequence(), QKeySequence()},
  };
  for (const Case& c : cases) {
    m->setHotkeys(c.hotkeys);
    PetMenu menu(*m, {});
    EXPECT_EQ(menu.readButton()->shortcut(), c.read) << c.what;
    EXPECT_EQ(menu.stopButton()->shortcut(), c.stop) << c.what;
    EXPECT_EQ(menu.commandRow(0)->shortcut(), QKeySequence(app::comboLabel(c.hotkeys.value("more")))) << c.what;
  }
}

TEST_F(PetMenuTest, TheLookFollowsThePreviewFlagThenThePanelLook) {
  EXPECT_TRUE(PetMenu(*m, {}, true).night());
  m->setPanelLook(QStringLiteral("day"));
  EXPECT_TRUE(PetMenu(*m, {}, true).night());
  m->setPanelLook(QStringLiteral("night"));
  EXPECT_FALSE(PetMenu(*m, {}, false).night());
  EXPECT_TRUE(PetMenu(*m, {}).night());
  struct Case {
    QString look;
    bool dark, night;
  };
  for (const Case& c : std::vector<Case>{{"night", false, true},
                                         {"auto", true, true},
                                         {"auto", false, false},
                                         {"day", true, false},
                                         {"sepia", true, false}})
    EXPECT_EQ(ui::nightLook(c.look, c.dark), c.night) << c.look.toStdString() << " dark " << c.dark;
}

TEST_F(PetMenuTest, ButtonsCloseTheCardBeforeTheirCommandRuns) {
  recordRuns();
  struct Case {
    const char* what;
    std::function<QAbstractButton*(PetMenu&)> button;
    QStringList expected;
  };
  const std::vector<Case> cases = {
      {"read", [](PetMenu& menu) { return menu.readButton(); }, {"dismiss", "run read"}},
      {"stop", [](PetMenu& menu) { return menu.stopButton(); }, {"dismiss", "run stop"}},
      {"more", [](PetMenu& menu) { return menu.commandRow(0); }, {"dismiss", "run more"}},
      {"jump", [](PetMenu& menu) { return menu.commandRow(1); }, {"dismiss", "run jump"}},
      {"catch up", [](PetMenu& menu) { return menu.commandRow(2); }, {"dismiss", "run catchup"}},
      {"settings", [](PetMenu& menu) { return menu.settingsButton(); }, {"dismiss", "settings"}},
      {"close", [](PetMenu& menu) { return menu.closeButton(); }, {"dismiss"}},
  };
  for (const Case& c : cases) {
    events.clear();
    PetMenu menu(*m, recorded());
    menu.show();
    QTest::mouseClick(c.button(menu), Qt::LeftButton);
    EXPECT_EQ(events, c.expected) << c.what;
  }
}

TEST_F(PetMenuTest, TheAutoReadSwitchSetsTheModelRunsOnOrOffAndLeavesTheCardOpen) {
  recordRuns();
  m->setAutoRead(false);
  PetMenu menu(*m, recorded());
  menu.show();
  EXPECT_FALSE(menu.autoSwitch()->isChecked());
  QTest::mouseClick(menu.autoSwitch(), Qt::LeftButton);
  EXPECT_TRUE(m->autoRead());
  EXPECT_EQ(events, QStringList{"run on"});
  QTest::mouseClick(menu.autoSwitch(), Qt::LeftButton);
  EXPECT_FALSE(m->autoRead());
  EXPECT_EQ(events, (QStringList{"run on", "run off"}));
}

TEST_F(PetMenuTest, HideQuibTakesTheDuckAwayWithoutAnyCommand) {
  recordRuns();
  ASSERT_TRUE(m->showPet());
  PetMenu menu(*m, recorded());
  menu.show();
  QTest::mouseClick(menu.hideButton(), Qt::LeftButton);
  EXPECT_FALSE(m->showPet());
  EXPECT_EQ(events, QStringList{"dismiss"});
}

TEST_F(PetMenuTest, CatchUpShowsTheWaitingCountOnlyWhenThereIsOne) {
  // The badge is drawn on the row: rows with and without waiting replies differ only there.
  PetMenu none(*m, {});
  const QImage without = kittest::draw(*none.commandRow(2));
  app::Reply reply;
  reply.key = QStringLiteral("a");
  reply.name = QStringLiteral("proj");
  m->setWaiting({reply, reply});
  PetMenu two(*m, {});
  const QImage with = kittest::draw(*two.commandRow(2));
  ASSERT_EQ(without.size(), with.size());
  EXPECT_NE(without, with);
  // Still none beside "Tell me more", whatever is waiting.
  EXPECT_EQ(kittest::draw(*none.commandRow(0)), kittest::draw(*two.commandRow(0)));
}

TEST_F(PetMenuTest, RowsLightUpUnderThePointerAndWhilePressed) {
  PetMenu menu(*m, {});
  menu.show();
  auto* row = static_cast<PetMenuRow*>(menu.commandRow(0));
  EXPECT_DOUBLE_EQ(row->fillOpacity(), 0);
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QApplication::sendEvent(row, &enter);
  EXPECT_TRUE(row->hover());
  EXPECT_DOUBLE_EQ(row->fillOpacity(), 0.07);
  QTest::mousePress(row, Qt::LeftButton);
  EXPECT_DOUBLE_EQ(row->fillOpacity(), 0.14);
  EXPECT_DOUBLE_EQ(row->pressScale(), 0.98);
  QTest::mouseRelease(row, Qt::LeftButton);
  EXPECT_DOUBLE_EQ(row->pressScale(), 1.0);
}

// On the work areas of laptops at their desktop scale (below a top bar of 28), down to a 1366 x 768
// or 1024 x 600 screen at scale 2, the card placed by `menuFrame` at the duck (near the bottom
// right) lies inside the work area and keeps every control reachable: lower than its size, all
// below the header scrolls.
TEST_F(PetMenuTest, OnShortWorkAreasTheCardFitsAndEveryControlCanBeReached) {
  PetMenu menu(*m, {});
  const QSize natural = menu.sizeHint().boundedTo(menu.maximumSize());  // as its window takes it
  for (const QSize screen : {QSize(1536, 864), QSize(960, 540), QSize(683, 400), QSize(683, 384), QSize(512, 300)}) {
    SCOPED_TRACE(std::to_string(screen.width()) + "x" + std::to_string(screen.height()));
    const QRect area(0, 28, screen.width(), screen.height() - 28);
    const QRect frame = menuFrame(QPoint(screen.width() - 110, screen.height() - 40), {{QRect(QPoint(0, 0), screen), area}},
                                  0, natural);
    EXPECT_TRUE(area.contains(frame)) << frame.y() << " " << frame.height();
    menu.resize(frame.size());
    menu.show();
    QApplication::processEvents();
    ASSERT_EQ(menu.size(), frame.size());
    const auto controls = kittest::controlsOf(menu);
    EXPECT_GE(controls.size(), 10u) << "the controls were not found";
    for (QWidget* control : controls) EXPECT_EQ(kittest::unreachable(menu, control), "");
    EXPECT_TRUE(menu.header()->geometry().top() >= 0 && menu.rect().contains(menu.header()->geometry()));
    // Whole where the work area has room for it; else its body scrolls.
    EXPECT_EQ(menu.body()->verticalScrollBar()->maximum() > 0, area.height() - 16 < natural.height()) << frame.height();
  }
  // The whole card fits a common work area: nothing to scroll there.
  EXPECT_LT(natural.height(), 864 - 28 - 16);
}

TEST_F(PetMenuTest, TheControllerShowsAFreshCardAndClosesItOnEscOrDismiss) {
  PetMenuController controller(*m);
  controller.hide();  // before any showing: harmless
  EXPECT_FALSE(controller.shown());
  controller.show(QPoint(300, 500));
  ASSERT_TRUE(controller.shown());
  PetMenu* first = controller.menu();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(controller.window()->size(), first->size());

  // Esc closes it and goes no further.
  bool escReachedCard = false;
  struct Spy : QObject {
    bool* seen;
    explicit Spy(bool* flag) : seen(flag) {}
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) *seen = true;
      return false;
    }
  } spy(&escReachedCard);
  first->installEventFilter(&spy);
  QTest::keyClick(first, Qt::Key_Escape);
  EXPECT_FALSE(controller.shown());
  EXPECT_FALSE(escReachedCard);
  controller.hide();
  controller.hide();

  // Each showing builds a new card; its close button dismisses through the controller.
  controller.show(QPoint(300, 500));
  ASSERT_TRUE(controller.shown());
  EXPECT_NE(controller.menu(), nullptr);
  QTest::mouseClick(controller.menu()->closeButton(), Qt::LeftButton);
  EXPECT_FALSE(controller.shown());
}

TEST_F(PetMenuTest, AClickOnAnotherWindowOfTheAppClosesTheCardAndStillReachesThatWindow) {
  PetMenuController controller(*m);
  QPushButton other(QStringLiteral("elsewhere"));
  other.setGeometry(900, 100, 120, 40);
  other.show();
  bool clicked = false;
  QObject::connect(&other, &QPushButton::clicked, [&] { clicked = true; });
  controller.show(QPoint(300, 500));
  ASSERT_TRUE(controller.shown());
  QTest::mouseClick(&other, Qt::LeftButton);
  // The card closes on the next turn of the event loop, which a busy machine may delay.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !controller.shown(); }, 60000));
  EXPECT_TRUE(clicked);
  // A click inside the card leaves it open.
  controller.show(QPoint(300, 500));
  QTest::mouseClick(controller.menu()->header(), Qt::LeftButton);
  QTest::qWait(20);
  EXPECT_TRUE(controller.shown());
}

}  // namespace
}  // namespace corvane::panel
