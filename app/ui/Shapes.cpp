#include "app/ui/Shapes.hpp"

#include <QPainter>
#include <QPen>

#include <algorithm>

namespace corvane::ui {

QPainterPath roundedPath(const QRectF& box, double radius) {
  const double r = std::clamp(radius, 0.0, std::min(box.width(), box.height()) / 2);
  QPainterPath path;
  path.addRoundedRect(box, r, r);
  return path;
}

QPainterPath capsulePath(const QRectF& box) { return roundedPath(box, box.height() / 2); }

void fillRounded(QPainter& painter, const QRectF& box, double radius, const QColor& colour) {
  painter.fillPath(roundedPath(box, radius), colour);
}

void strokeRoundedInside(QPainter& painter, const QRectF& box, double radius, const QColor& colour, double width) {
  if (width <= 0) return;
  const double half = width / 2;
  painter.save();
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(colour, width));
  painter.drawPath(roundedPath(box.adjusted(half, half, -half, -half), radius - half));
  painter.restore();
}

QPainterPath trianglePath(const QRectF& box) {
  QPainterPath path;
  path.moveTo(box.topLeft());
  path.lineTo(box.right(), box.center().y());
  path.lineTo(box.left(), box.bottom());
  path.closeSubpath();
  return path;
}

}  // namespace corvane::ui
