#pragma once
// The desktop duck: Quib floating on a patch of water, 180 x 160. Its mood follows the speaking
// pipeline (talking, quack, loading, thinking, idle, sleepy); a caption bubble rides above its
// head; it swims to and fro while a reply is heard, bobs, blinks, grows a little under the
// pointer and dozes when nothing is set to happen. The drop-down panel's pond lays the same view
// over its water with its own night, hint and rim values. The picture takes its time from the
// animation clock. Main thread only.

#include <QImage>
#include <QRegion>
#include <QRgb>
#include <QString>
#include <QTransform>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "app/core/GridTimer.hpp"
#include "app/core/Model.hpp"
#include "app/panel/SwimTask.hpp"
#include "app/ui/Animation.hpp"
#include "app/ui/Controls.hpp"
#include "shared/duck/Duck.hpp"

namespace platform::desktop {
class WindowPixels;
}

namespace corvane::panel {

class PetView : public QWidget {
 public:
  static constexpr int viewWidth = 180;
  static constexpr int viewHeight = 160;
  static constexpr double boxHeight = 108;  // the duck box at the bottom of the view
  static constexpr double hoverScale = 1.06;

  // The desktop duck: the shared model, day water, no hint, with the faint outline.
  explicit PetView(QWidget* parent = nullptr);
  PetView(app::Model& m, bool night = false, std::optional<QString> hint = std::nullopt, bool rim = true,
          QWidget* parent = nullptr);
  ~PetView() override;

  QSize sizeHint() const override { return QSize(viewWidth, viewHeight); }

  // "talking", "quack", "loading", "thinking", "idle" or "sleepy", now.
  QString mood() const;
  // The bubble's text now; none when no bubble shows.
  std::optional<QString> caption() const;
  bool swimming() const { return mood() == QLatin1String("talking"); }

  bool hover() const { return hover_; }
  void setHover(bool hover);
  // Where the swim is heading, and the sides the duck and the water are turned to.
  double swimX() const { return swimX_.target(); }
  bool faceRight() const { return face_.target() > 0.5; }
  bool pondRight() const { return pondRight_; }
  // The offset, duck scale and turn shown now (the turn from 0, facing left, to 1, facing right).
  double shownSwimX() const;
  double shownScale() const;
  double shownTurn() const;

  // Draws the water layer (`water`) or the duck layer of the frame at t (seconds of the animation
  // clock) into a 180 x 108 duck box whose top-left is the painter's origin.
  void draw(QPainter& painter, double t, bool water) const;
  // The y of the top painted row of the current mood's frame inside the duck box.
  double duckTop(const duck::Duck& duck, double t) const;
  // The time between redraws for the current mood.
  std::chrono::nanoseconds redrawInterval() const;
  // The duck box in view coordinates (before the swim offset and the hover scale).
  static QRectF duckBox();
  // The caption bubble's rectangle at t (empty text: the blank's size).
  QRectF bubbleRect(double t) const;
  // Everything the frame at t shows, as one text: a frame that looks like the one painted last is
  // not painted again (the duck sits still most of the time).
  QString frameSignature(double t) const;
  // What decides which pixels the view paints at t (not their colours), as one text: the
  // outline's parts, the caption bubble's place, the rim. Glints and blinks leave it unchanged.
  QString outlineSignature(double t) const;
  // Called after a frame whose outline (what the duck window is cut to without translucency)
  // differs from the one before: the glints and blinks change no outline, so a duck floating
  // still asks for no new cut.
  void setShapeWatcher(std::function<void()> changed) { shapeChanged_ = std::move(changed); }
  // The outline signature of the frame the view looked at last (at its last tick or model
  // change): worked out only when the outline changes.
  const QString& lastOutline() const { return lastOutline_; }

  SwimTask& swimTask() { return swim_; }
  // The redraw timer: running only while the view is shown.
  const app::GridTimer& frameTimer() const { return frames_; }
  // Runs the swim steps that are due and repaints; the frame timer calls it.
  void tick();

  // With `on`, on an X11 display at one device pixel a point, a frame that keeps the duck on whole
  // pixels where the one on screen has it (glints, blinks, the bob) is filled cell by cell where it
  // differs, straight into the window's pixels and into the toolkit's copy of them (which it
  // shows again on an expose), without a widget paint. Every other frame is painted as usual; so
  // is every frame while off (the default) or elsewhere. The view must be all its top-level
  // window paints.
  void setDirectFrames(bool on);
  // The frames filled straight into the window since the view was made.
  long directFramesShown() const { return directFramesShown_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  // Everything a frame shows, in two parts: what moves the painted outline, and the glints.
  struct Outline {
    QString mood;
    std::optional<QString> caption;
    QString pet;
    double bob = 0, swimX = 0, scale = 1, turn = 0;
    double duckTop = 0;  // where the caption bubble rides
    bool pondRight = false;
    duck::Grid painted;  // the frame with '#' for each painted cell and '.' for the others
    bool operator==(const Outline&) const = default;
  };
  struct Signature {
    Outline shape;
    duck::Grid frame;
    std::vector<std::pair<long, long>> glints;
    bool operator==(const Signature&) const = default;
  };
  Signature signature(double t) const;
  // caption() and redrawInterval() for a mood already looked at.
  std::optional<QString> captionIn(const QString& mood) const;
  static std::chrono::nanoseconds redrawIntervalIn(const QString& mood);
  QString outlineText(const Outline& outline) const;
  // The caption bubble's rectangle for a caption and the duck top it rides on.
  QRectF bubbleRectAt(const std::optional<QString>& caption, double duckTop) const;
  // draw() for a frame already worked out (the paint event has it from the change check). With an
  // `area` (in the duck box's coordinates), only the cells that can reach it are drawn.
  void drawLayer(QPainter& painter, const Signature& shown, bool water,
                 const std::optional<QRectF>& area = std::nullopt) const;
  // Where the paint puts the duck box of the duck layer or of the water layer, in view pixels.
  static QTransform layerTransform(const Outline& shown, bool water);
  // The view pixels that can differ between two frames: for frames of one outline, the cells
  // whose colour changed and the glints that came or went; otherwise the whole view.
  QRegion changedPixels(const Signature& before, const Signature& now) const;
  // A view-pixel rectangle and the premultiplied colour a frame gives all its pixels.
  struct CellFill {
    QRect pixels;
    QRgb colour;
  };
  // The fills that turn the pixels of `before` (on screen) into those of `now` when both place the
  // duck on whole pixels (no hover scale, no half turn) alike, with one caption bubble, and no
  // changed cell reaches it: only the bob, the letters and the glints differ. None otherwise.
  std::optional<std::vector<CellFill>> directFills(const Signature& before, const Signature& now) const;
  // The toolkit's copy of the window's pixels, where the fills can be written in place; none when
  // it is not a premultiplied ARGB picture of the window at one device pixel a point.
  QImage* windowStore() const;
  // The picture the toolkit paints the window into, as its paints see it; none while the window
  // has no pixels of its own yet (before its first paint, the toolkit's own answer to this under
  // a desktop scale factor reads a picture that is not there).
  QPaintDevice* windowDevice() const;
  // Fills the cells where `now` differs from `before` straight into the window and into the
  // toolkit's copy of it; false when that cannot be done (the caller then paints the frame).
  bool fillDirect(const Signature& before, const Signature& now);
  void modelChanged();
  const duck::Duck& chosenDuck() const;
  QFont captionFont() const;
  // Repaints when the frame now differs from the one painted last.
  void updateIfChanged();
  // Lets the frame timer pass over its next shots while the frames they would show look like the
  // one on screen.
  void skipStillFrames();
  // The duck's lift (0 or 1 pixel row) in the mood at t.
  static double bob(const QString& mood, double t);
  // The water cells that glint at t in the frame, as (row, column), in the frame's own columns.
  std::vector<std::pair<long, long>> glints(const duck::Grid& frame, double t) const;

  app::Model& m_;
  bool night_;
  std::optional<QString> hint_;
  bool rim_;
  bool hover_ = false;
  bool pondRight_ = false;
  bool wasSwimming_ = false;
  std::optional<Signature> painted_;  // the frame painted last
  // The frame a tick found changed and asked to paint: the paint that follows draws it instead of
  // working it out again. Dropped when anything else moves the picture first.
  std::optional<Signature> next_;
  QString lastOutline_;
  std::optional<Outline> shape_;      // the outline of the last frame looked at
  std::function<void()> shapeChanged_;
  mutable std::optional<std::pair<QString, QSizeF>> measured_;  // the last caption and its size
  mutable duck::Grid glintFrame_;        // the frame the glint cells below were found in
  mutable std::vector<long> glintRows_;  // for each of its columns, the row that can glint, or -1
  mutable QString chosenKind_;                                  // the duck kind looked up last
  mutable const duck::Duck* chosenDuck_ = nullptr;              // and its duck (the table lives on)
  ui::AnimatedValue swimX_{0};
  ui::AnimatedValue face_{0};
  ui::AnimatedValue scale_{1};
  SwimTask swim_;
  app::GridTimer frames_;  // on the beat of the model's poll: the two meet in one wake-up
  ui::FrameTicker ticker_;
  bool directFrames_ = false;
  long directFramesShown_ = 0;
  std::unique_ptr<platform::desktop::WindowPixels> pixels_;  // none where they cannot be filled
  WId pixelsFor_ = 0;                                        // the window they were looked at for
};

}  // namespace corvane::panel
