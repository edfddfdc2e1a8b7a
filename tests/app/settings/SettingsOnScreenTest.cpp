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
#include <QWindow>

#include <memory>

#include "app/settings/SettingsWindow.hpp"
#include "app/ui/Animation.hpp"
#include "app/ui/LevelPicker.hpp"
#include "app/ui/Controls.hpp"
#include "tests/app/settings/SettingsTestSupport.hpp"
#include "tests/app/ui/KitTestSupport.hpp"
#include "tests/support/DesktopSession.hpp"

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
    auto* scroll = view.findChild<QScrollArea*>();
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
  ui::LevelSwitch* looks = f_->find<ui::LevelSwitch>(QStringLiteral("Menu pond"));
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

}  // namespace
}  // namespace corvane::settings
