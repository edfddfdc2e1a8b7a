#pragma once
// The big framed duck of the tour's first screen (300 x 230, tilted 1.5 degrees, on a drop edge):
// the chosen duck floating under a day or night sky with the sun or the moon and a speech label,
// looking at the pointer and reacting to clicks (Pokes). And the confetti that falls over the
// tour when its last screen is reached: 90 pixel squares computed from the time alone, gone
// after 5 seconds.

#include <QString>
#include <QTimer>
#include <QWidget>

#include <vector>

#include "app/tour/Pokes.hpp"
#include "app/ui/Look.hpp"

namespace corvane::app {
class Model;
}

namespace corvane::tour {

// The duck's cell in the hero for a sprite `columns` wide: a multiple of half a point, at most 7.
double heroCell(int columns);

class TourHero : public QWidget {
 public:
  static constexpr double pictureWidth = 300;
  static constexpr double pictureHeight = 230;

  TourHero(app::Model& m, ui::Look look, QString mood, bool animate, QWidget* parent = nullptr);
  void setMood(const QString& mood);

  QString effectiveMood() const;
  QString label() const;
  double interval() const;
  bool ticking() const { return timer_.isActive(); }
  const Pokes& pokes() const { return pokes_; }
  // The picture's rectangle inside the widget (before the tilt).
  QRectF picture() const;

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void retime();
  void paintScene(QPainter& painter, const QSizeF& size, double t);

  app::Model& m_;
  ui::Look look_;
  QString mood_;
  bool animate_;
  bool hover_ = false;
  Pokes pokes_;
  QTimer timer_;
};

struct ConfettiSquare {
  QRectF square;
  int colour;  // index into confettiColours()
  double opacity;
};
// The squares `t` seconds after the burst began on an area `width` wide.
std::vector<ConfettiSquare> confettiAt(double t, double width);
const std::vector<QColor>& confettiColours();

class Confetti : public QWidget {
 public:
  // `start`: when the burst began, in seconds of the animation clock.
  Confetti(double start, QWidget* parent = nullptr);
  bool over() const { return over_; }
  bool ticking() const { return timer_.isActive(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double start_;
  bool over_ = false;
  QTimer timer_;
};

}  // namespace corvane::tour
