// Qt's coordinates and the desktop's device pixels on two screens side by side, as a monitor with
// a laptop right of it: the monitor (the primary screen) at desktop scale 1, the laptop at 2 (Qt's
// offscreen platform given both screens, each scaled by the toolkit as QT_SCREEN_SCALE_FACTORS
// asks, as on X11). The laptop reaches further right in device pixels than in points, where no
// screen is in Qt's coordinates. A program of its own: the screens are set before its
// application starts.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>

#include <string>

#include "app/ui/OverlayWindow.hpp"
#include "tests/support/TempDir.hpp"

namespace corvane::ui {
namespace {

std::string text(const QRect& r) {
  return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
         std::to_string(r.height());
}

void startOnTwoScreens() {
  static testsupport::TempDir folder;
  static int argc = 1;
  static char name[] = "two-screens-test";
  static char* argv[] = {name, nullptr};
  if (QGuiApplication::instance() != nullptr) return;
  // In device pixels: 1280 x 800 on the left, 1920 x 1080 on the right. The platform lists its
  // screens by name, the first one primary.
  const auto config = folder.write("screens.json", R"({"screens": [
      {"name": "DP-1", "x": 0, "y": 0, "width": 1280, "height": 800},
      {"name": "eDP-1", "x": 1280, "y": 0, "width": 1920, "height": 1080}]})");
  qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + QByteArray::fromStdString(config.string()));
  qputenv("QT_SCREEN_SCALE_FACTORS", "DP-1=1;eDP-1=2");
  for (const char* other : {"QT_SCALE_FACTOR", "QT_AUTO_SCREEN_SCALE_FACTOR", "QT_FONT_DPI"}) qunsetenv(other);
  // Never destroyed: Qt's own statics go first at exit.
  new QGuiApplication(argc, argv);
}

// Each rectangle in Qt's coordinates and in device pixels: converted either way on the screen
// that holds its middle, and back to where it was.
TEST(TwoScreensTest, RectanglesConvertOnTheScreenHoldingTheirMiddleAndBack) {
  startOnTwoScreens();
  const QList<QScreen*> screens = QGuiApplication::screens();
  ASSERT_EQ(screens.size(), 2);
  // Each screen keeps its top-left in Qt's coordinates; its size is in points.
  ASSERT_EQ(QGuiApplication::primaryScreen(), screens[0]);
  ASSERT_EQ(screens[0]->geometry(), QRect(0, 0, 1280, 800)) << text(screens[0]->geometry());
  ASSERT_EQ(screens[0]->devicePixelRatio(), 1.0);
  ASSERT_EQ(screens[1]->geometry(), QRect(1280, 0, 960, 540)) << text(screens[1]->geometry());
  ASSERT_EQ(screens[1]->devicePixelRatio(), 2.0);
  struct Row {
    const char* where;
    QRect logical;
    QRect device;
  };
  const Row rows[] = {
      {"on the monitor", QRect(100, 100, 300, 200), QRect(100, 100, 300, 200)},
      {"in the monitor's bottom right corner", QRect(1180, 700, 100, 100), QRect(1180, 700, 100, 100)},
      {"on the laptop", QRect(1380, 50, 200, 100), QRect(1480, 100, 400, 200)},
      // Right of 2240 in device pixels, where no screen is in points.
      {"in the laptop's bottom right corner", QRect(2090, 450, 150, 90), QRect(2900, 900, 300, 180)},
      // Across the edge between them, by the middle: on the monitor...
      {"over the edge, its middle on the monitor", QRect(1230, 0, 100, 50), QRect(1230, 0, 100, 50)},
      // ...and on the laptop, whose left edge lies at 1280 both in points and in device pixels.
      {"over the edge, its middle on the laptop", QRect(1260, 0, 100, 50), QRect(1240, 0, 200, 100)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.where);
    EXPECT_EQ(toDevicePixels(row.logical), row.device) << text(toDevicePixels(row.logical));
    EXPECT_EQ(fromDevicePixels(row.device), row.logical) << text(fromDevicePixels(row.device));
  }
}

}  // namespace
}  // namespace corvane::ui
