// The settings window on a private X display (Xvfb and a session bus): what the X server shows
// after a scroll of the page and after a change of look is compared with a fresh rendering of
// the same window in the same state, so that regions left unpainted (stale copies of rows, the
// old sky under the new page) show up as differences.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>
#include <QPlainTextEdit>
#include <QWindow>

#include <memory>

#include "app/settings/SettingsWindow.hpp"
#include "app/ui/Animation.hpp"
#include "app/ui/LevelPicker.hpp"
#include "app/ui/Controls.hpp"
#include "tests/app/settings/SettingsTestSupport.hpp"
#include "tests/app/ui/KitTestSupport.hpp"
#include "tests/support/DesktopSession.hpp"
#include "tests/support/ChildProcess.hpp"

namespace corvane::settings {
namespace {

using settingstest::SettingsFixture;

using kittest::runEventsFor;

// The window as the X server holds it now.
QImage onScreen(QWidget& window) {
  return QGuiApplication::primaryScreen()->grabWindow(window.winId()).toImage().convertToFormat(QImage::Format_RGB32);
}

// The window drawn anew, in the state it is in.
QImage rendered(QWidget& window) { return window.grab().toImage().convertToFormat(QImage::Format_RGB32); }

// The share of pixels that differ by more than a little in some channel, with the rows where
// they lie as a hint for the failure message.
struct Difference {
  double share = 1;
  int firstRow = -1, lastRow = -1;
};
Difference difference(const QImage& a, const QImage& b) {
  Difference d;
  if (a.size() != b.size() || a.isNull()) return d;
  long differing = 0;
  for (int y = 0; y < a.height(); ++y) {
    const auto* p = reinterpret_cast<const QRgb*>(a.constScanLine(y));
    const auto* q = reinterpret_cast<const QRgb*>(b.constScanLine(y));
    for (int x = 0; x < a.width(); ++x) {
      const int most = std::max({std::abs(qRed(p[x]) - qRed(q[x])), std::abs(qGreen(p[x]) - qGreen(q[x])),
                                 std::abs(qBlue(p[x]) - qBlue(q[x]))});
      if (most > 24) {
        ++differing;
        if (d.firstRow < 0) d.firstRow = y;
        d.lastRow = y;
      }
    }
  }
  d.share = double(differing) / (double(a.width()) * a.height());
  return d;
}

class SettingsOnScreenTest : public kittest::OnScreenTest {
 protected:
  void SetUp() override {
    kittest::OnScreenTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    f_ = std::make_unique<SettingsFixture>();
    f_->model->setPanelLook(QStringLiteral("day"));
  }

  // The view built with these launch arguments, in the program's settings window, on screen.
  SettingsView& open(const QStringList& arguments) {
    closeWindow();
    SettingsView& view = f_->open(arguments);
    window_ = std::make_unique<SettingsWindow>(&view);
    window_->open();
    runEventsFor(600);
    return view;
  }
  void closeWindow() {
    // The fixture owns the view: it leaves the window before the window goes.
    if (window_) window_->view()->setParent(nullptr);
    window_.reset();
  }

  // Expects the window on screen to be the window drawn anew.
  void expectShownAsRendered(const std::string& when) {
    const QImage shown = onScreen(*window_);
    const QImage fresh = rendered(*window_);
    ASSERT_FALSE(shown.isNull());
    const Difference d = difference(shown, fresh);
    EXPECT_LT(d.share, 0.002) << when << ": " << d.share * 100 << "% of the pixels differ, rows " << d.firstRow
                              << " to " << d.lastRow;
  }

  void TearDown() override {
    closeWindow();
    f_.reset();
    ui::setAnimations(false);
  }

  std::unique_ptr<SettingsFixture> f_;
  std::unique_ptr<SettingsWindow> window_;
};

TEST_F(SettingsOnScreenTest, APageScrolledByOneNotchShowsWhatItHolds) {
  for (const char* page : {"--page=general", "--page=setup", "--page=voices"}) {
    SCOPED_TRACE(page);
    SettingsView& view = open({page});
    auto* scroll = view.pageScroll();
    ASSERT_NE(scroll, nullptr);
    if (scroll->verticalScrollBar()->maximum() <= 0) window_->resize(820, 520);
    runEventsFor(300);
    ASSERT_GT(scroll->verticalScrollBar()->maximum(), 0) << "the page fits: nothing to scroll";
    expectShownAsRendered("before the scroll");
    // One notch of the wheel down, over the page.
    const QPointF at(scroll->viewport()->width() / 2.0, scroll->viewport()->height() / 2.0);
    QWheelEvent notch(at, scroll->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(scroll->viewport(), &notch);
    runEventsFor(400);
    ASSERT_GT(scroll->verticalScrollBar()->value(), 0) << "the notch scrolled nothing";
    expectShownAsRendered("after a notch down");
  }
}

TEST_F(SettingsOnScreenTest, ChoosingTheNightLookRepaintsTheWholeWindow) {
  // With motion on, as the app runs: the sky fades to night over half a second, each step an
  // update of the sky alone, which must show through the page column laid over it.
  ui::setAnimations(true);
  open({"--page=quib"});
  expectShownAsRendered("by day");
  ui::LevelSwitch* looks = f_->find<ui::LevelSwitch>(ui::desktopHasTray(f_->services.tray) ? QStringLiteral("Tray pond") : QStringLiteral("Corvane button pond"));
  ASSERT_NE(looks, nullptr);
  ASSERT_EQ(looks->buttons().size(), 3u);
  looks->buttons()[2]->click();
  // The sky fades over half a second.
  runEventsFor(1200);
  ASSERT_EQ(f_->model->panelLook(), QStringLiteral("night"));
  expectShownAsRendered("at night");
  // The page column shows the night sky: dark behind the title.
  const QImage shown = onScreen(*window_);
  EXPECT_LT(shown.pixelColor(shown.width() - 30, 12).lightnessF(), 0.5) << "the page's background stayed by day";
}

// On a laptop's 1920 x 1080 screen at desktop scale 2 (a work area of 960 x 540 points), under a
// window manager that frames windows with a title bar: the settings window (820 x 620 where there
// is room) opens inside the work area, title bar and all, never above its top, its least size
// bounded by the room; Escape and Ctrl+W close it, also while a text field has the keyboard.
class SettingsOnAShortScreenTest : public SettingsOnScreenTest {
 protected:
  void SetUp() override {
    if (!testsupport::programAvailable("xdotool")) GTEST_SKIP() << "xdotool is missing";
    if (!runOn(2, "1920x1080", true)) GTEST_SKIP() << "Xvfb, dbus-daemon or openbox is missing";
    SettingsOnScreenTest::SetUp();
  }
  static void TearDownTestSuite() { desktop_.reset(); }

  // Types keys on the private display as a user would, into the window that has the focus.
  void type(const std::string& keys) {
    const std::string id = std::to_string(window_->winId());
    desktop_->session.run({"xdotool", "windowactivate", "--sync", id});
    desktop_->session.run({"xdotool", "key", "--clearmodifiers", keys});
  }
  bool closesWithin(int milliseconds) {
    for (int waited = 0; waited < milliseconds && window_->isVisible(); waited += 50) runEventsFor(50);
    return !window_->isVisible();
  }
};

TEST_F(SettingsOnAShortScreenTest, TheWindowOpensInsideTheWorkAreaAndEscapeOrCtrlWClosesIt) {
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  ASSERT_EQ(area.size(), QSize(960, 540));
  open({"--page=general"});
  // Framed, and fitted again to the frame.
  for (int waited = 0; waited < 20000 && window_->windowHandle()->frameMargins().isNull(); waited += 50)
    runEventsFor(50);
  runEventsFor(600);
  const QMargins frame = window_->windowHandle()->frameMargins();
  EXPECT_GT(frame.top(), 0) << "no title bar";
  const QRect outer = window_->geometry().marginsAdded(frame);
  EXPECT_TRUE(area.contains(outer)) << outer.x() << "," << outer.y() << " " << outer.width() << "x" << outer.height();
  EXPECT_EQ(window_->width(), 820);
  EXPECT_EQ(window_->height(), 540 - frame.top() - frame.bottom());
  EXPECT_LE(window_->minimumHeight(), 540 - frame.top() - frame.bottom());
  // The page scrolls where it must.
  auto* scroll = window_->view()->pageScroll();
  ASSERT_NE(scroll, nullptr);
  EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0);

  type("Escape");
  EXPECT_TRUE(closesWithin(5000)) << "Escape left the window open";

  window_->open();
  runEventsFor(600);
  ASSERT_TRUE(window_->isVisible());
  // Opened again: still inside.
  EXPECT_TRUE(area.contains(window_->geometry().marginsAdded(window_->windowHandle()->frameMargins())));
  type("ctrl+w");
  EXPECT_TRUE(closesWithin(5000)) << "Ctrl+W left the window open";

  // With the keyboard in the feedback form's text field, both still close the window.
  for (const char* keys : {"Escape", "ctrl+w"}) {
    SCOPED_TRACE(keys);
    SettingsView& view = open({"--page=feedback"});
    auto* editor = view.findChild<QPlainTextEdit*>();
    ASSERT_NE(editor, nullptr);
    const std::string id = std::to_string(window_->winId());
    desktop_->session.run({"xdotool", "windowactivate", "--sync", id});
    for (int waited = 0; waited < 5000 && !window_->isActiveWindow(); waited += 50) runEventsFor(50);
    editor->setFocus(Qt::TabFocusReason);
    runEventsFor(200);
    ASSERT_TRUE(editor->hasFocus()) << "active: " << window_->isActiveWindow();
    type(keys);
    EXPECT_TRUE(closesWithin(5000)) << keys << " left the window open";
    EXPECT_TRUE(editor->toPlainText().isEmpty()) << "the keys were typed into the form";
  }
}

}  // namespace
}  // namespace corvane::settings
