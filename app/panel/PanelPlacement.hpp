#pragma once
// Where the drop-down panel and the duck's quick-controls menu open, and where the desktop duck
// stands aside for the app's own windows, in Qt's coordinates (origin at the top left of the
// virtual desktop, y growing downwards).
#include <QPoint>
#include <QRect>
#include <QSize>
#include <optional>
#include <vector>

namespace corvane::panel {

struct ScreenArea {
  QRect frame;      // the whole screen
  QRect available;  // without panels and docks
};

// The screens Qt knows now; `primary` gets the primary screen's index.
std::vector<ScreenArea> currentScreens(std::optional<std::size_t>& primary);

// The first screen whose frame holds the anchor's middle, else `primary`; its available area V
// then bounds the panel: centred under the anchor, at least 8 px from V's left and right edges
// (the right edge wins when the panel is wider than V), its top 6 px below V's top or 6 px below
// the anchor where that is lower (an anchor inside V), and its bottom no lower than 6 px above
// V's bottom: where V is too short for `size` there, the panel is that much shorter (and it rises
// towards V's top rather than being made shorter than `Panel::minimumHeight`, unless V itself is
// lower: then it fills V less the 6 px above and below). Without any screen
// the panel is only centred under the anchor, 6 px below it, at `size`.
QRect panelFrame(const QRect& anchor, const std::vector<ScreenArea>& screens, std::optional<std::size_t> primary,
                 QSize size);

// The menu beside `point`, on the first screen whose frame holds it, else `primary`: no taller
// than V less 8 px above and below (its body scrolls then); its left edge 24 px left of the point;
// above the point (its bottom 8 px over it) when it fits there, else below (its top 8 px under it);
// then kept 8 px inside V on every side. Without any screen it stands above the point, unclamped,
// at `size`.
QRect menuFrame(QPoint point, const std::vector<ScreenArea>& screens, std::optional<std::size_t> primary, QSize size);

// Where the duck's window stands while the app's windows whose frames are `fronts` are in front:
// in its own place `duck` when it keeps `duckGap` clear of each of them; else at the place inside
// `area` (the work area of its screen), as near to its own as there is, that keeps that gap; none
// where `area` has no such place.
constexpr int duckGap = 8;
std::optional<QPoint> duckPlaceClearOf(const QRect& duck, const QRect& area, const std::vector<QRect>& fronts);

}  // namespace corvane::panel
