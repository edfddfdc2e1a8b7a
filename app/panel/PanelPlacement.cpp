#include "app/panel/PanelPlacement.hpp"

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>
#include <cmath>

#include "app/panel/Panel.hpp"

namespace corvane::panel {

namespace {

const ScreenArea* screenHolding(double x, double y, const std::vector<ScreenArea>& screens,
                                std::optional<std::size_t> primary) {
  for (const ScreenArea& candidate : screens) {
    const QRect& f = candidate.frame;
    if (x >= f.x() && x < f.x() + f.width() && y >= f.y() && y < f.y() + f.height()) return &candidate;
  }
  if (primary && *primary < screens.size()) return &screens[*primary];
  return nullptr;
}

}  // namespace

std::vector<ScreenArea> currentScreens(std::optional<std::size_t>& primary) {
  std::vector<ScreenArea> areas;
  for (QScreen* screen : QGuiApplication::screens()) {
    if (screen == QGuiApplication::primaryScreen()) primary = areas.size();
    areas.push_back({screen->geometry(), screen->availableGeometry()});
  }
  return areas;
}

QRect panelFrame(const QRect& anchor, const std::vector<ScreenArea>& screens, std::optional<std::size_t> primary,
                 QSize size) {
  // The middle of the anchor as a real point: a 1-px-wide anchor at x 10 has its middle at 10.5.
  const double midX = anchor.x() + anchor.width() * 0.5;
  const double midY = anchor.y() + anchor.height() * 0.5;
  const ScreenArea* screen = screenHolding(midX, midY, screens, primary);

  int x = static_cast<int>(std::floor(midX - size.width() * 0.5));
  if (!screen) return QRect(QPoint(x, anchor.y() + anchor.height() + 6), size);
  const QRect& v = screen->available;
  x = std::max(x, v.x() + 8);
  x = std::min(x, v.x() + v.width() - size.width() - 8);
  // Under the anchor where it stands inside the work area (a stand-in button rather than a tray
  // in a panel of its own), so it is not covered; a work area too short for the panel below that
  // top makes it shorter, 6 px above the work area's bottom.
  const int bottom = v.y() + v.height() - 6;
  const int top = std::max(v.y() + 6, std::min(anchor.y() + anchor.height() + 6, bottom - Panel::minimumHeight));
  return QRect(QPoint(x, top), QSize(size.width(), std::min(size.height(), bottom - top)));
}

QRect menuFrame(QPoint point, const std::vector<ScreenArea>& screens, std::optional<std::size_t> primary, QSize size) {
  const ScreenArea* screen = screenHolding(point.x(), point.y(), screens, primary);
  const int w = size.width();
  int h = size.height();
  int x = point.x() - 24;
  int y = point.y() - 8 - h;
  if (!screen) return QRect(QPoint(x, y), size);
  const QRect& v = screen->available;
  // No taller than the work area less the margins: the card's body scrolls instead.
  h = std::max(0, std::min(h, v.height() - 16));
  y = point.y() - 8 - h;
  const int top = v.y(), bottom = v.y() + v.height();
  x = std::max(x, v.x() + 8);
  x = std::min(x, v.x() + v.width() - w - 8);
  if (y < top) y = point.y() + 8;  // no room above: it opens downwards
  y = std::min(y, bottom - h - 8);
  y = std::max(y, top + 8);
  return QRect(x, y, w, h);
}

std::optional<QPoint> duckPlaceClearOf(const QRect& duck, const QRect& area, const std::vector<QRect>& fronts) {
  std::vector<QRect> kept;  // the fronts with the gap around them
  for (const QRect& front : fronts) kept.push_back(front.adjusted(-duckGap, -duckGap, duckGap, duckGap));
  const auto clear = [&](const QRect& place) {
    return std::none_of(kept.begin(), kept.end(), [&](const QRect& front) { return front.intersects(place); });
  };
  if (clear(duck)) return duck.topLeft();
  // The nearest clear place has each coordinate either its own or against an edge of a front or of
  // the area: those are all the places looked at.
  std::vector<int> xs = {duck.x(), area.x(), area.x() + area.width() - duck.width()};
  std::vector<int> ys = {duck.y(), area.y(), area.y() + area.height() - duck.height()};
  for (const QRect& front : kept) {
    xs.insert(xs.end(), {front.x() - duck.width(), front.x() + front.width()});
    ys.insert(ys.end(), {front.y() - duck.height(), front.y() + front.height()});
  }
  std::optional<QPoint> best;
  double bestDistance = 0;
  for (int x : xs) {
    for (int y : ys) {
      const QRect place(QPoint(x, y), duck.size());
      if (!area.contains(place) || !clear(place)) continue;
      const double distance = std::hypot(x - duck.x(), y - duck.y());
      if (!best || distance < bestDistance) {
        best = place.topLeft();
        bestDistance = distance;
      }
    }
  }
  return best;
}

}  // namespace corvane::panel
