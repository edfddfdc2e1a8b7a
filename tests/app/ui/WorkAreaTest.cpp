// Top-level windows kept inside the work area: the fitting rules on their own, and a window on a
// private display managed by openbox (which frames it with a title bar) at 1920 x 1080 device
// pixels and desktop scale 2, where Qt's work area is 960 x 540 points.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <functional>
#include <string>

#include "app/ui/OverlayWindow.hpp"
#include "app/ui/WorkArea.hpp"
#include "tests/app/ui/KitTestSupport.hpp"

namespace corvane::ui {
namespace {

// Delivers events until `condition` holds; false when 20 s passed first.
bool eventually(const std::function<bool()>& condition) {
  QElapsedTimer timer;
  timer.start();
  while (!condition()) {
    if (timer.elapsed() > 20000) return false;
    kittest::runEventsFor(20);
  }
  return true;
}

std::string text(const QRect& r) {
  return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
         std::to_string(r.height());
}

// The work areas of laptops as Qt sees them at their desktop scale (1920 x 1080 at 1.25, 1.5 and
// 2; 2560 x 1600 at 2), below a top bar of 28, and one large screen; windows of the settings'
// 820 x 620 and the tour's 880 x 680 with a title bar of 24 and a border of 1 around them, or
// with a decoration on one side only (no left border, a right one of 10).
TEST(WorkAreaTest, AWindowFittedIsInsideTheWorkAreaAndNoLargerThanIt) {
  for (const QMargins frame : {QMargins(1, 24, 1, 1), QMargins(0, 24, 10, 1)}) {
    for (const QSize screen : {QSize(1536, 864), QSize(1280, 720), QSize(1280, 800), QSize(960, 540), QSize(2560, 1440)}) {
      const QRect area(0, 28, screen.width(), screen.height() - 28);
      for (const QSize size : {QSize(820, 620), QSize(880, 680)}) {
        SCOPED_TRACE(text(area) + " for " + std::to_string(size.width()) + "x" + std::to_string(size.height()) +
                     ", frame " + std::to_string(frame.left()) + "," + std::to_string(frame.top()) + "," +
                     std::to_string(frame.right()) + "," + std::to_string(frame.bottom()));
        const QRect centred = centredInWorkArea(size, area, frame);
        const QRect outer = centred.marginsAdded(frame);
        EXPECT_TRUE(area.contains(outer)) << text(outer);
        // The wanted size where it fits; otherwise all the room there is, in that direction only.
        EXPECT_EQ(centred.width(), std::min(size.width(), area.width() - frame.left() - frame.right()));
        EXPECT_EQ(centred.height(), std::min(size.height(), area.height() - frame.top() - frame.bottom()));
        EXPECT_LE(std::abs((outer.left() - area.left()) - (area.right() - outer.right())), 1) << "not centred";
        // Wherever the window was, too low, too high, too far left or right: moved just inside.
        for (const QPoint at : {QPoint(-300, -200), QPoint(area.right() - 100, area.bottom() - 50), QPoint(40, 10),
                                QPoint(area.right() + 50, 60)}) {
          const QRect fitted = fitIntoWorkArea(QRect(at, size), area, frame);
          EXPECT_TRUE(area.contains(fitted.marginsAdded(frame))) << text(fitted) << " from " << text(QRect(at, size));
          EXPECT_EQ(fitted.size(), centred.size());
        }
      }
    }
  }
  const QMargins frame(1, 24, 1, 1);
  // A window inside stays where it is.
  const QRect inside(100, 200, 820, 620);
  EXPECT_EQ(fitIntoWorkArea(inside, QRect(0, 28, 1920, 1052), frame), inside);
  // Moved only as far as it must: its bottom edge to the work area's bottom.
  EXPECT_EQ(fitIntoWorkArea(QRect(100, 500, 820, 620), QRect(0, 28, 1920, 1052), frame), QRect(100, 459, 820, 620));
  // The least size is bounded by the room as well.
  EXPECT_EQ(boundedByWorkArea(QSize(700, 520), QRect(0, 28, 960, 512), frame), QSize(700, 487));
}

class WorkAreaOnScreenTest : public kittest::OnScreenTest {
 protected:
  void SetUp() override {
    if (!runOn(2, "1920x1080", true)) GTEST_SKIP() << "Xvfb, dbus-daemon or openbox is missing";
    kittest::OnScreenTest::SetUp();
  }
  static void TearDownTestSuite() {
    // The next suite gets the usual desktop.
    desktop_.reset();
  }
};

// Under a window manager that frames windows with a title bar and keeps them where they asked to
// be, a window of 820 x 620 points (larger than the 960 x 540 work area allows with its title
// bar) opens inside the work area, title bar and all; raising its least size to 880 x 680 for
// the tour keeps it inside too, with a least size bounded by the room.
TEST_F(WorkAreaOnScreenTest, AFramedWindowStaysInsideTheWorkAreaOfAShortScreen) {
  QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_NE(screen, nullptr);
  const QRect area = screen->availableGeometry();
  ASSERT_EQ(area.size(), QSize(960, 540));

  QWidget window;
  window.setWindowTitle(QStringLiteral("Work area test"));
  auto* fit = new WorkAreaFit(window, QSize(700, 520));
  window.setGeometry(centredInWorkArea(QSize(820, 620), area, decorationOf(window)));
  window.show();
  // Framed by the window manager, then fitted again with the decoration it has.
  ASSERT_TRUE(eventually([&] { return !decorationOf(window).isNull(); })) << "never framed";
  kittest::runEventsFor(600);
  const QMargins decoration = decorationOf(window);
  EXPECT_GT(decoration.top(), 0) << "no title bar";
  EXPECT_TRUE(area.contains(window.frameGeometry())) << text(window.frameGeometry()) << " in " << text(area);
  EXPECT_EQ(window.width(), 820);
  EXPECT_EQ(window.height(), 540 - decoration.top() - decoration.bottom());
  EXPECT_EQ(window.minimumSize(), QSize(700, 520));
  // Where the X server has it: the same place as Qt's record.
  const std::optional<QRect> shown = placeOnScreen(window);
  ASSERT_TRUE(shown.has_value());
  EXPECT_EQ(*shown, window.geometry());

  fit->setMinimum(QSize(880, 680));
  kittest::runEventsFor(300);
  EXPECT_TRUE(area.contains(window.frameGeometry())) << text(window.frameGeometry());
  EXPECT_EQ(window.minimumSize(), QSize(880, 540 - decoration.top() - decoration.bottom()));
  EXPECT_EQ(window.width(), 880);
}

}  // namespace
}  // namespace corvane::ui
