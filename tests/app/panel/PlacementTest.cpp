// Where the drop-down panel and the duck's menu open, on one or two screens.
#include <gtest/gtest.h>

#include "app/panel/PanelPlacement.hpp"

#include <algorithm>
#include <string>

#include "app/panel/Panel.hpp"

namespace corvane::panel {
namespace {

TEST(PanelPlacementTest, CentresUnderTheAnchorWithinTheScreenThatHoldsIt) {
  // Two screens side by side; a top bar of 24 px on the first, 30 px on the second.
  const std::vector<ScreenArea> screens = {
      {QRect(0, 0, 1000, 800), QRect(0, 24, 1000, 776)},
      {QRect(1000, 0, 1600, 900), QRect(1000, 30, 1600, 870)},
  };
  struct Case {
    const char* what;
    QRect anchor;
    std::optional<std::size_t> primary;
    QSize size;
    QRect expected;
  };
  const std::vector<Case> cases = {
      {"centred", QRect(480, 0, 40, 24), 0, QSize(300, 400), QRect(350, 30, 300, 400)},
      {"clamped 8 px from the left", QRect(0, 0, 20, 24), 0, QSize(300, 400), QRect(8, 30, 300, 400)},
      {"clamped 8 px from the right", QRect(980, 0, 20, 24), 0, QSize(300, 400), QRect(692, 30, 300, 400)},
      {"right edge wins when too wide", QRect(480, 0, 40, 24), 0, QSize(1200, 400), QRect(-208, 30, 1200, 400)},
      {"secondary screen", QRect(2000, 0, 40, 30), 0, QSize(300, 400), QRect(1870, 36, 300, 400)},
      {"secondary screen, its right edge", QRect(2580, 0, 20, 30), 0, QSize(300, 400), QRect(2292, 36, 300, 400)},
      {"secondary screen, its left edge", QRect(1000, 0, 10, 30), 0, QSize(300, 400), QRect(1008, 36, 300, 400)},
      {"middle exactly on the border: the right-hand screen", QRect(990, 0, 20, 30), 0, QSize(300, 400),
       QRect(1008, 36, 300, 400)},
      {"anchor off every screen: the primary one", QRect(5000, 0, 40, 24), 1, QSize(300, 400),
       QRect(2292, 36, 300, 400)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(panelFrame(c.anchor, screens, c.primary, c.size), c.expected) << c.what;
  }
  // No screen at all: centred, just under the anchor.
  EXPECT_EQ(panelFrame(QRect(100, 0, 40, 24), {}, std::nullopt, QSize(60, 50)), QRect(90, 30, 60, 50));
}

// The screens of laptops as Qt sees them at their desktop scale (1920 x 1080 at 1.25, 1.5 and 2,
// 2560 x 1600 at 2), with a top bar of 28 holding the tray, and a larger one: the panel stays
// inside the work area, 6 from its top and bottom and 8 from its sides, under the tray item (or
// under a stand-in button inside the work area), 380 wide and 860 high where there is room, as
// high as the room allows where there is not.
TEST(PanelPlacementTest, ShortWorkAreasMakeThePanelShorterNeverLargerThanThem) {
  const std::vector<QSize> screens = {{1536, 864}, {1280, 720}, {1280, 800}, {960, 540}, {1512, 982}, {2560, 1440}};
  for (const QSize& screen : screens) {
    const QRect frame(QPoint(0, 0), screen);
    const QRect v(0, 28, screen.width(), screen.height() - 28);
    struct Anchor {
      const char* what;
      QRect rect;
    };
    const std::vector<Anchor> anchors = {
        {"tray item at the top right", QRect(screen.width() - 40, 2, 24, 24)},
        {"tray item at the top left", QRect(16, 2, 24, 24)},
        {"stand-in button at the top right, inside the work area", QRect(screen.width() - 54, 34, 46, 33)},
    };
    for (const Anchor& anchor : anchors) {
      SCOPED_TRACE(std::to_string(screen.width()) + "x" + std::to_string(screen.height()) + ", " + anchor.what);
      const QRect placed = panelFrame(anchor.rect, {{frame, v}}, 0, QSize(380, 860));
      EXPECT_EQ(placed.width(), 380);
      EXPECT_GE(placed.left(), v.left() + 8);
      EXPECT_LE(placed.right(), v.right() - 8);
      EXPECT_EQ(placed.top(), std::max(v.top() + 6, anchor.rect.bottom() + 1 + 6)) << "not right under the item";
      EXPECT_LE(placed.bottom(), v.bottom() - 6);
      const int room = v.bottom() - 6 - placed.top() + 1;
      EXPECT_EQ(placed.height(), std::min(860, room));
      // Centred under the item, unless that would cross the 8 px margin.
      const int centred = anchor.rect.center().x() - 190;
      EXPECT_EQ(placed.left(), std::clamp(centred, v.left() + 8, v.right() - 8 - 379));
    }
  }
  // A work area too short for even the panel's least height: the panel rises above the anchor's
  // bottom rather than shrinking further, never above the work area's top.
  const QRect low(0, 0, 800, 400);
  EXPECT_EQ(panelFrame(QRect(700, 60, 40, 30), {{low, low}}, 0, QSize(380, 860)),
            QRect(412, 400 - 6 - Panel::minimumHeight, 380, Panel::minimumHeight));
  EXPECT_EQ(panelFrame(QRect(700, 0, 40, 30), {{QRect(0, 0, 800, 300), QRect(0, 0, 800, 300)}}, 0, QSize(380, 860)),
            QRect(412, 6, 380, 288));
}

TEST(MenuPlacementTest, BesideThePointInsideItsScreen) {
  // Two screens side by side; a top bar of 24 px on the first, 30 px on the second.
  const std::vector<ScreenArea> screens = {
      {QRect(0, 0, 1000, 800), QRect(0, 24, 1000, 776)},
      {QRect(1000, 0, 1600, 900), QRect(1000, 30, 1600, 870)},
  };
  const QSize size(322, 400);
  struct Case {
    const char* what;
    QPoint point;
    QRect expected;
  };
  const std::vector<Case> cases = {
      {"above the point, 24 left of it", QPoint(500, 700), QRect(476, 292, 322, 400)},
      {"near the top: below the point, its top 8 under it", QPoint(500, 100), QRect(476, 108, 322, 400)},
      {"near the right edge: 8 inside", QPoint(990, 700), QRect(670, 292, 322, 400)},
      {"near the left edge: 8 inside", QPoint(10, 700), QRect(8, 292, 322, 400)},
      {"no room above, none below: 8 above the bottom", QPoint(500, 420), QRect(476, 392, 322, 400)},
      {"secondary screen", QPoint(2590, 890), QRect(2270, 482, 322, 400)},
      {"off every screen: the primary, clamped", QPoint(5000, 5000), QRect(670, 392, 322, 400)},
  };
  for (const Case& c : cases) EXPECT_EQ(menuFrame(c.point, screens, 0, size), c.expected) << c.what;
  // Taller than the work area less its margins: as tall as that, 8 inside its top and bottom.
  EXPECT_EQ(menuFrame(QPoint(500, 400), screens, 0, QSize(322, 900)), QRect(476, 32, 322, 760));
  EXPECT_EQ(menuFrame(QPoint(500, 300), screens, 0, QSize(322, 760)), QRect(476, 32, 322, 760));
  EXPECT_EQ(menuFrame(QPoint(500, 300), screens, 0, QSize(322, 761)), QRect(476, 32, 322, 760));
  // No screen at all: above the point, unclamped.
  EXPECT_EQ(menuFrame(QPoint(10, 10), {}, std::nullopt, size), QRect(-14, -398, 322, 400));
}

// The duck (180 x 160) standing aside for the app's windows in front: at home when it is clear
// of them by the gap; else at the nearest clear place of the work area; none where there is none.
TEST(DuckPlacementTest, TheDuckStaysHomeOrStandsAtTheNearestClearPlace) {
  const QSize duck(180, 160);
  struct Case {
    const char* what;
    QRect area;
    QPoint home;
    std::vector<QRect> fronts;
    std::optional<QPoint> expected;
  };
  // A work area of 960 x 540 points (1920 x 1080 at scale 2, a strip of 30 at the top) and of
  // 1024 x 570 (1024 x 600 at scale 1); the duck's first place is 200 from the right and 20 above
  // the bottom.
  const QRect laptop(0, 30, 960, 510), small(0, 30, 1024, 570);
  const QPoint laptopHome(760, 360), smallHome(824, 420);
  const std::vector<Case> cases = {
      {"no window in front", laptop, laptopHome, {}, laptopHome},
      {"a window clear of it", laptop, laptopHome, {QRect(10, 40, 500, 300)}, laptopHome},
      {"a window just inside the gap", laptop, laptopHome, {QRect(10, 40, 743, 400)}, QPoint(761, 360)},
      {"a window reaching over it, room on its right: beside it", laptop, laptopHome, {QRect(0, 30, 770, 510)},
       QPoint(778, 360)},
      {"the settings window centred at 820: no room", laptop, laptopHome, {QRect(70, 30, 820, 510)}, std::nullopt},
      {"the panel at the top right: left of it", small, smallHome, {QRect(636, 36, 380, 558)}, QPoint(448, 420)},
      {"a short window at the top: below it", small, smallHome, {QRect(100, 30, 924, 400)}, QPoint(824, 438)},
      {"a window over the lower half: above it", small, smallHome, {QRect(400, 300, 624, 300)}, QPoint(824, 132)},
      {"a window and the panel: between them", small, smallHome,
       {QRect(0, 30, 400, 570), QRect(636, 36, 380, 558)}, QPoint(448, 420)},
      {"the settings window at 1024 x 600, centred: no room", small, smallHome, {QRect(102, 30, 822, 570)}, std::nullopt},
      {"a home off the work area, covered: inside it", small, QPoint(900, 500), {QRect(600, 400, 424, 200)},
       QPoint(844, 232)},
  };
  for (const Case& c : cases) {
    const std::optional<QPoint> place = duckPlaceClearOf(QRect(c.home, duck), c.area, c.fronts);
    EXPECT_EQ(place, c.expected) << c.what << ": " << (place ? std::to_string(place->x()) + "," + std::to_string(place->y()) : "none");
    if (!place) continue;
    const QRect shown(*place, duck);
    if (*place != c.home) {
      EXPECT_TRUE(c.area.contains(shown)) << c.what;
    }
    for (const QRect& front : c.fronts)
      EXPECT_FALSE(front.adjusted(-duckGap, -duckGap, duckGap, duckGap).intersects(shown)) << c.what;
  }
}

}  // namespace
}  // namespace corvane::panel
