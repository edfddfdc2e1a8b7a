#pragma once
// Where the island sits: the notch band at the top centre of the screen and the panel that hangs
// from the screen's top edge. Coordinates are the desktop's: origin top left, y downwards.

#include <QRectF>
#include <QSizeF>

namespace corvane::island {

struct ScreenInfo {
  QRectF frame;         // the whole screen
  QRectF available;     // less the desktop's panels (the top bar's height shows here)
  double safeTop = 0;   // camera-notch inset; 0 on every screen without one
  double leftArea = -1;   // width of the top bar left of a notch; negative: none
  double rightArea = -1;  // likewise right of it
};

struct IslandGeometry {
  double notchH = 0;
  double notchW = 0;
  QSizeF notch;  // as the view draws it: (max(notchW, 120), notchH)
  QSizeF size;   // the open island at two caption lines
  QRectF panel;  // the window: size + 20 wide, size + 10 high, top edge at the screen's top
};

IslandGeometry islandGeometry(const ScreenInfo& screen, bool hasCaptions);

// The panel's frame when the island shows `extra` more height for caption lines (grows downwards).
QRectF grownPanel(const IslandGeometry& geometry, const QRectF& screenFrame, double extra);

}  // namespace corvane::island
