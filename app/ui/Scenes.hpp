#pragma once
// The app's pixel-art pictures, drawn as filled squares without antialiasing: one sprite
// (`Pixels`), the product mark (`Logo`), the sky with drifting clouds by day and twinkling stars
// at night (`Sky`) and the pond strip with grass, reeds, water and ripples, the duck floating on
// it and a sun or moon button that flips the look (`PondScene`). Times are seconds of the
// animation clock; a scene that does not animate shows the picture for t = 0.

#include <QPainter>
#include <QPointer>
#include <QRegion>
#include <QTimer>
#include <QWidget>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/ui/Controls.hpp"
#include "app/ui/Look.hpp"

namespace corvane::app {
class Model;
}

namespace corvane::ui {

// Rows of palette letters, one character a pixel, row 0 at the top.
using PixelRows = std::vector<std::string>;

extern const PixelRows corvaneMark;  // 25 x 25, letters a to g
extern const PixelRows sunShape;     // 9 x 9
extern const PixelRows moonShape;    // 7 x 7
// The two clouds: 16 x 4, then 11 x 3.
const std::array<PixelRows, 2>& cloudShapes();

struct StarPosition {
  double x, y;  // points; a negative y counts from the bottom edge
};
extern const std::array<StarPosition, 13> skyStars;

const SpritePalette& markPalette();
QColor markBackground();
const SpritePalette& cloudPalette();
const SpritePalette& sunPalette();
const SpritePalette& moonPalette();
QColor starColour(bool bright);

// Fills the square of side px at (x + px * column, y + px * row) for every character the palette
// holds; any other character leaves its square untouched.
void drawPixels(QPainter& painter, const PixelRows& rows, double x, double y, double px, const SpritePalette& colors);

// One sprite, px x columns wide and px x rows tall, centred in the widget.
class Pixels : public QWidget {
 public:
  Pixels(PixelRows rows, double px, SpritePalette colors, QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  PixelRows rows_;
  double px_;
  SpritePalette colors_;
};

// The product mark on its sky-blue ground, in a rounded square (radius px x 5.6) with a faint
// black border; 37.5 points square at the default px.
class Logo : public QWidget {
 public:
  explicit Logo(double px = 1.5, QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double px_;
};

// Where a scene takes its time from: the animation clock while it animates, else 0.
class SceneClock {
 public:
  SceneClock(QWidget* widget, bool animate, int intervalMs);
  double t() const;
  bool animating() const { return animate_; }
  // Starts or stops the repaints and the moving time.
  void setAnimate(bool animate);

 private:
  bool animate_;
  QTimer timer_;
};

// A change of look: the picture of the old look fades into the new one over 0.5 s, eased in and
// out (at once with animations off).
class LookFade {
 public:
  explicit LookFade(QWidget* widget);
  void change(Look from);
  // 0 right after a change, 1 once the new look shows alone.
  double progress() const;
  // Draws the picture `draw` makes for a look: the old one under the new one while fading.
  void paint(QPainter& painter, const QSizeF& size, Look now,
             const std::function<void(QPainter&, Look)>& draw) const;

 private:
  QWidget* widget_;
  std::optional<Look> from_;
  AnimatedValue fade_{1};
  FrameTicker ticker_;
};

class Sky : public QWidget {
 public:
  Sky(Look look, bool animate, QWidget* parent = nullptr);
  void setLook(Look look);
  void setAnimate(bool animate);
  // Content laid over the sky whose text and controls keep the stars off: a star is left out
  // where one of its visible widgets without visible children (a label, a button, a rule) or a
  // card sits, so no star reads as a dot on a heading. None (the default) draws every star.
  void keepStarsClearOf(QWidget* content);
  // Paints the gradient and, at night, the stars or, by day, the clouds on a canvas of `size`.
  // Stars that touch `covered` or lie within 8 points of it (about a letter) are left out.
  static void draw(QPainter& painter, const QSizeF& size, Look look, double t, const QRegion& covered = {});
  // The left edge of cloud k (0 or 1) at time t on a sky `width` wide.
  static double cloudLeft(int k, double width, double t);
  // Where the content's visible widgets without visible children and its cards sit, in this
  // sky's coordinates.
  QRegion coveredByContent() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Look look_;
  SceneClock clock_;
  LookFade fade_;
  QPointer<QWidget> content_;
};

// The animated pond strip: 117 high, 33 of water, scene pixels of 3 points.
class PondScene : public QWidget {
 public:
  static constexpr double sceneHeight = 117;  // "height"; QWidget already has a member of that name
  static constexpr double depth = 33;
  static constexpr double u = 3;

  // What the duck over the pond is built with: night = the look's night flag, the scene's hint,
  // and rim = the look's night flag.
  struct DuckSetup {
    bool night = false;
    std::optional<QString> hint;
    bool rim = false;
  };
  // Makes the duck laid over the pond (the menu-bar duck's view); none leaves the pond empty.
  using DuckFactory = std::function<QWidget*(QWidget* parent, const DuckSetup& setup)>;

  PondScene(app::Model& m, Look look, std::optional<QString> hint, bool animate, DuckFactory duck = {},
            QWidget* parent = nullptr);
  QSize sizeHint() const override;
  void setLook(Look look);
  void setAnimate(bool animate);
  // A new hint for the duck (it is made again with it).
  void setHint(std::optional<QString> hint);

  // One frame of the ground and water for a canvas of `size` at time t.
  static void draw(QPainter& painter, const QSizeF& size, Look look, double t);
  // The duck's offset from the bottom centre of the scene for the chosen kind: 64 to the right
  // and up by the height its pose needs (-20 for the corvane kind, -17 for the others).
  static QPointF duckOffset(const std::string& kind);

  QWidget* duck() const { return duck_; }
  PressButton* lookButton() const { return lookButton_; }
  const LookFade& lookFade() const { return fade_; }
  const std::optional<QString>& hint() const { return hint_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void placeDuck();
  void remakeDuck();
  void rebuildLookButton();
  app::Model& m_;
  Look look_;
  std::optional<QString> hint_;
  SceneClock clock_;
  LookFade fade_;
  DuckFactory makeDuck_;
  QWidget* duck_ = nullptr;
  PressButton* lookButton_ = nullptr;
};

}  // namespace corvane::ui
