/*
 * Works out the panel's rectangle in two steps: pick the screen by the anchor's middle, then clamp
 * the panel into that screen's available area.
 */
#include "app/shell/PanelPlacement.hpp"

#include <algorithm>
#include <cmath>

namespace corvane::shell {

QRect panelFrame(const QRect& anchor, const std::vector<ScreenArea>& screens, std::optional<std::size_t> primary,
                 QSize size) {
  // The middle of the anchor as a real point: a 1-px-wide anchor at x 10 has its middle at 10.5.
  const double midX = anchor.x() + anchor.width() * 0.5;
  const double midY = anchor.y() + anchor.height() * 0.5;
  const ScreenArea* screen = nullptr;
  for (const ScreenArea& candidate : screens) {
    const QRect& f = candidate.frame;
    // Right and bottom edges are excluded, so a middle on the border of two adjoining screens
    // belongs to one of them only.
    if (midX >= f.x() && midX < f.x() + f.width() && midY >= f.y() && midY < f.y() + f.height()) {
      screen = &candidate;
      break;
    }
  }
  if (!screen && primary && *primary < screens.size()) screen = &screens[*primary];

  int x = static_cast<int>(std::floor(midX - size.width() * 0.5));
  if (!screen) return QRect(QPoint(x, anchor.y() + anchor.height() + 6), size);
  const QRect& v = screen->available;
  x = std::max(x, v.x() + 8);
  // This clamp must come last: for V from 0 to 300 and a 320 px panel, x becomes 8, then -28.
  x = std::min(x, v.x() + v.width() - size.width() - 8);
  return QRect(QPoint(x, v.y() + 6), size);
}

}  // namespace corvane::shell
