#pragma once
// The strip of pond across the bottom of the tour, 150 high: the pond's water and grass, and the
// chosen duck swimming to a place chosen by the screen (a fraction of the width), facing the way
// it swims, with an optional speech bubble. Clicks poke the duck (Pokes). Still mode stops both
// timers and draws the water at time 0 and the duck at time 1.

#include <QString>
#include <QTimer>
#include <QWidget>

#include <optional>

#include "app/tour/Pokes.hpp"
#include "app/ui/Animation.hpp"
#include "app/ui/Controls.hpp"
#include "app/ui/Look.hpp"

namespace corvane::app {
class Model;
}

namespace corvane::tour {

class TourPond : public QWidget {
 public:
  static constexpr double height = 150;
  static constexpr double scale = 1.5;

  TourPond(app::Model& m, ui::Look look, double x, std::optional<QString> bubble, QString mood, bool animate,
           bool away, QWidget* parent = nullptr);

  // What the tour changes as its screen and mood change.
  void setX(double x);
  void setBubble(std::optional<QString> bubble);
  void setMood(const QString& mood);
  void setAway(bool away);

  // The mood and bubble shown now (pokes win over the fields).
  QString effectiveMood() const;
  std::optional<QString> effectiveBubble() const;
  // The duck's sprite rectangle (18 above the sprite included) and the cell size now.
  QRectF duckRect() const;
  double cell() const;
  bool faceRight() const { return faceRight_; }
  double x() const { return x_; }
  const Pokes& pokes() const { return pokes_; }
  // Whether the water's and the duck's timers run.
  bool ticking() const { return waterTimer_.isActive() || duckTimer_.isActive(); }
  // The duck's redraw interval now, in seconds.
  double duckInterval() const;

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void retime();
  double time() const;

  app::Model& m_;
  ui::Look look_;
  double x_;
  std::optional<QString> bubble_;
  QString mood_;
  bool animate_;
  bool away_;
  bool faceRight_ = false;
  bool hover_ = false;
  Pokes pokes_;
  ui::AnimatedValue shownX_;
  ui::AnimatedValue shown_;
  QTimer waterTimer_;
  QTimer duckTimer_;
  ui::FrameTicker ticker_;
};

// The sprite row that sits on the water: 16 for a kind with a menu-bar icon, 36 for one without.
int waterlineRow(const std::string& kind);

}  // namespace corvane::tour
