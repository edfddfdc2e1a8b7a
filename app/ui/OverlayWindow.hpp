#pragma once
// The small always-on-top windows (the caption island, the desktop duck, the drop-down panel) as
// the desktop should treat them: out of taskbars and pagers, on every workspace, never given the
// keyboard focus unless they ask for it (the island and the duck carry Qt::WindowDoesNotAcceptFocus),
// and whether their translucent pixels show as such.

#include <QMargins>
#include <QRegion>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "platform/desktop/OverlayWindow.hpp"

class QScreen;

namespace corvane::ui {

// On X11, gives the window manager the hints above each time `window` (a top-level widget) is
// about to be mapped; on other platforms it does nothing. The widget keeps the filter for life.
void keepAsOverlay(QWidget& window, platform::desktop::OverlayKind kind);

// On X11, makes `window` (a frameless top-level widget along the top edge of its screen) a dock,
// with the hints above, that keeps its strip out of the work area: from the top of the screen
// down to its bottom edge, across its width, as it is shown and after each move or resize, so
// the window manager places and maximises other windows below it. Elsewhere it does nothing.
void keepAsTopDock(QWidget& window);

// The work area `area` of `screen` (Qt's coordinates) less the strips that this app's own top docks
// (keepAsTopDock) showing on that screen keep out of it: the window manager leaves them out of the
// work area too, but only once it has taken the dock, and Qt hears of it later still.
QRect lessOwnTopStrips(const QRect& area, const QScreen* screen);

// The decoration the window manager will put around `window` (a top-level widget it has not
// framed yet), in Qt's coordinates, as the manager answers when asked before the window is mapped
// (on X11, from a manager that offers that, waited for up to a second); none otherwise.
std::optional<QMargins> decorationToCome(QWidget& window);

// Where the X server shows `window` (a top-level widget that is shown) now, in Qt's coordinates,
// asked at the moment of the call; none off X11 or when the server cannot say. Qt's own record
// of the place (geometry(), frameGeometry()) can lag behind the window manager's moves.
std::optional<QRect> placeOnScreen(const QWidget& window);

// The rectangle `device` (device pixels of the whole desktop, as X has them) in Qt's coordinates:
// on the screen that holds its middle (else the primary one), whose top-left both share, its
// offset from that corner and its size divided by the screen's device pixels a point.
QRect fromDevicePixels(const QRect& device);

// The rectangle `logical` (Qt's coordinates) in device pixels of the whole desktop, on the screen
// that holds its middle (else the primary one) by the rule of fromDevicePixels: its inverse.
QRect toDevicePixels(const QRect& logical);

// Whether the desktop shows translucent window pixels as translucent: on X11 only while a
// compositing manager runs (without one they show black); other platforms always do. On X11 the
// answer is the server's as asked at most a second ago.
bool translucencyShown();

// The pixels of `window` (a top-level widget with a translucent background) that `content` (the
// window itself or a widget in it that, with the widgets in it, paints everything shown) covers at
// least half, as they draw them now.
QRegion paintedRegion(QWidget& window, QWidget& content);

// While `translucent()` says the desktop cannot show translucent pixels, `window` is cut to the
// pixels `content` paints, so the desktop shows around what it draws (a card's rounded corners, a
// duck); otherwise the window stays whole. The cut follows the picture when the window is shown
// and at each `apply()`.
class PaintedCut : public QObject {
 public:
  PaintedCut(QWidget& window, QWidget& content, std::function<bool()> translucent = translucencyShown);
  void apply();
  // What decides the painted pixels of `content` now, as a text (its outline): while it reads as
  // it did when the cut in force was made, apply() keeps that cut without rendering the picture
  // again (an animation that only recolours pixels then costs no offscreen rendering per frame).
  // The cuts of the last few outlines are kept too, so a picture that goes to and fro between a
  // few outlines (a duck bobbing) is rendered once for each. A spell of translucency forgets them.
  void setOutline(std::function<QString()> outline) { outline_ = std::move(outline); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The cut for an outline: the one made for it before when known, else rendered now.
  QRegion knownCut(const QString& outline);

  QWidget& window_;
  QWidget& content_;
  std::function<bool()> translucent_;
  std::optional<QRegion> shape_;  // the cut in force; none while the window is whole
  std::function<QString()> outline_;
  std::optional<QString> shapeOutline_;  // the outline the cut in force was made for
  std::vector<std::pair<QString, QRegion>> known_;  // cuts of recent outlines, the latest first
  QSize knownFor_;                                   // the window size they were made at
};

}  // namespace corvane::ui
