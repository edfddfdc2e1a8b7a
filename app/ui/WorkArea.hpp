#pragma once
// Top-level windows kept inside the work area of their screen (the screen less its panels and
// docks), in Qt's coordinates: never placed above its top, never larger than it. A window's
// rectangle here is its client area, without the decoration the window manager puts around it.

#include <QElapsedTimer>
#include <QMargins>
#include <QObject>
#include <QRect>
#include <QSize>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>

namespace corvane::ui {

// `wanted` no larger than the room `workArea` leaves with the decoration `frame` around it.
QSize boundedByWorkArea(QSize wanted, const QRect& workArea, const QMargins& frame);

// `client` fitted into `workArea` with `frame` around it: no larger than the room there (its size
// kept where it fits), and moved only as far as it must be for its decoration to lie inside. The
// top-left corner of the decoration is never above or left of the work area's.
QRect fitIntoWorkArea(const QRect& client, const QRect& workArea, const QMargins& frame);

// A client area of `size` (bounded as above) centred in `workArea` with `frame` around it.
QRect centredInWorkArea(QSize size, const QRect& workArea, const QMargins& frame);

// The work area of the screen `window` is on (else the primary one's), less the strips of the
// app's own top docks there (lessOwnTopStrips); none without a screen.
std::optional<QRect> workAreaOf(const QWidget& window);

// The decoration around a top-level window's client area, as the window manager has made it (none
// before the window is framed).
QMargins decorationOf(const QWidget& window);

// Keeps a top-level window inside the work area of its screen, with its minimum size bounded by
// that area: when it is shown, and after each showing until the window manager has framed and
// placed it (the decoration is known only then, and a manager that keeps the window's place while
// framing it sends the toolkit no move: the decoration is looked at a few times a second
// meanwhile, for 30 s at most, and moves are fitted until 2 s after it is first seen), and when
// the work area of its screen changes while it shows. Other moves and sizes
// are the user's and are left alone. Owned by the window.
class WorkAreaFit : public QObject {
 public:
  // `minimum` is the window's minimum client size where the work area has room for it.
  WorkAreaFit(QWidget& window, QSize minimum);
  // The fit of `window`, if it has one.
  static WorkAreaFit* of(const QWidget& window);

  QSize minimum() const { return minimum_; }
  // A rectangle the window keeps beside it where there is room (the desktop duck with a gap around
  // it), none when there is nothing to keep clear of: while the wider of the parts of the work area
  // left and right of it holds the window's minimum size with its decoration, the window is fitted
  // into that part instead of the whole area.
  void setKeptClear(std::function<std::optional<QRect>()> keptClear) { keptClear_ = std::move(keptClear); }
  // The area the window is fitted into now: the work area of its screen, or the part of it beside
  // the rectangle kept clear (when the window, with the frame given, has room there); none without
  // a screen.
  std::optional<QRect> area(const QMargins& frame) const;
  // A new minimum size (the window grows to it where the area has room), and a fit at once.
  void setMinimum(QSize minimum);
  // Bounds the minimum by the work area, then moves and shrinks the window into it as needed.
  void fit();
  // The decoration around the window: the one the window manager has made, or before it has
  // framed the window the one it says it will make (decorationToCome, asked once), so that the
  // window is placed inside the work area, title bar and all, from its first showing; none when
  // the manager does not say.
  QMargins frame();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void settle();
  void fitShown();

  QWidget& window_;
  QSize minimum_;
  bool fitting_ = false;
  QTimer watch_;               // runs while a showing settles
  QElapsedTimer settling_;     // since the last showing
  QElapsedTimer framed_;       // since the decoration of the last showing was first seen
  QMargins decoration_;        // as the last fit saw it
  bool frameAsked_ = false;    // whether the decoration to come was asked for
  QMargins frameToCome_;       // its answer
  std::function<std::optional<QRect>()> keptClear_;
};

}  // namespace corvane::ui
