#include "app/ui/Shapes.hpp"

#include <QPainter>
#include <QPen>

#include <algorithm>

namespace corvane::ui {

namespace {

// A continuous corner: the curve starts 1.5287 radii from the corner and bends in gradually, so
// the edge flows into the curve without the kink of a circular arc. Points are in radii, measured
// from the corner along the two edges (first along the edge the path arrives on).
constexpr double cornerReach = 1.52866483;
struct CornerPoint {
  double along, across;
};
constexpr CornerPoint cornerCurve[] = {
    {1.08849323, 0.0},        {0.86840689, 0.0},        {0.66993427, 0.06549600},  // first cubic
    {0.37282392, 0.16905899}, {0.16906013, 0.37282401}, {0.07491176, 0.63149399},  // middle cubic
    {0.0, 0.86840701},        {0.0, 1.08849299},        {0.0, cornerReach},        // last cubic
};
constexpr CornerPoint cornerBend{0.63149399, 0.07491100};

}  // namespace

QPainterPath roundedPath(const QRectF& box, double radius) {
  const double half = std::min(box.width(), box.height()) / 2;
  const double r = std::max(radius, 0.0);
  QPainterPath path;
  if (r * cornerReach > half) {
    // No room for the gradual bend (capsules and circles): round ends, circular arcs.
    const double round = std::min(r, half);
    path.addRoundedRect(box, round, round);
    return path;
  }
  if (r <= 0) {
    path.addRect(box);
    return path;
  }
  // Each corner: its position and the directions of the edge arriving and the edge leaving.
  struct Corner {
    QPointF at, arriving, leaving;
  };
  const Corner corners[] = {
      {box.topRight(), {1, 0}, {0, 1}},
      {box.bottomRight(), {0, 1}, {-1, 0}},
      {box.bottomLeft(), {-1, 0}, {0, -1}},
      {box.topLeft(), {0, -1}, {1, 0}},
  };
  auto point = [r](const Corner& c, CornerPoint p) { return c.at - c.arriving * (p.along * r) + c.leaving * (p.across * r); };
  path.moveTo(box.left() + cornerReach * r, box.top());
  for (const Corner& c : corners) {
    path.lineTo(point(c, {cornerReach, 0}));
    path.cubicTo(point(c, cornerCurve[0]), point(c, cornerCurve[1]), point(c, cornerCurve[2]));
    path.lineTo(point(c, cornerBend));
    path.cubicTo(point(c, cornerCurve[3]), point(c, cornerCurve[4]), point(c, cornerCurve[5]));
    path.lineTo(point(c, {cornerCurve[2].across, cornerCurve[2].along}));  // the mirror of the first bend
    path.cubicTo(point(c, cornerCurve[6]), point(c, cornerCurve[7]), point(c, cornerCurve[8]));
  }
  path.closeSubpath();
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
