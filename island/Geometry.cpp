/*
 * Derives the island's sizes in a chain: the notch band from the screen, the open island from the
 * notch, and the panel from the island with 10 spare on either side and below. Growing changes
 * only the panel's height.
 */
#include "island/Geometry.hpp"

#include <algorithm>

namespace corvane::island {

IslandGeometry islandGeometry(const ScreenInfo& screen, bool hasCaptions) {
  IslandGeometry g;
  const QRectF& f = screen.frame;
  const double topBar = screen.available.top() - f.top();
  g.notchH = std::max({screen.safeTop, topBar, 24.0});
  // With neither area known, each side takes half the width: notchW is 0, the drawn notch 120 wide
  // and the captioned island 500.
  const double left = screen.leftArea >= 0 ? screen.leftArea : f.width() / 2;
  const double right = screen.rightArea >= 0 ? screen.rightArea : f.width() / 2;
  g.notchW = f.width() - left - right;
  g.notch = QSizeF(std::max(g.notchW, 120.0), g.notchH);
  g.size = hasCaptions ? QSizeF(std::max(g.notch.width() + 300, 500.0), g.notchH + 158)
                       : QSizeF(std::max(g.notch.width() + 180, 380.0), g.notchH + 103);
  g.panel = QRectF(f.center().x() - (g.size.width() + 20) / 2, f.top(), g.size.width() + 20, g.size.height() + 10);
  return g;
}

QRectF grownPanel(const IslandGeometry& geometry, const QRectF& screenFrame, double extra) {
  return QRectF(geometry.panel.x(), screenFrame.top(), geometry.panel.width(), geometry.size.height() + extra + 10);
}

}  // namespace corvane::island
