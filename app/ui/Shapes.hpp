#pragma once
// Shapes the pond look is drawn with: capsules and rounded rectangles, filled, or with a border
// drawn inside the shape so that its outer size never grows.

#include <QColor>
#include <QPainterPath>
#include <QRectF>

class QPainter;

namespace corvane::ui {

// A rounded rectangle whose corner radius is half its height.
QPainterPath capsulePath(const QRectF& box);
QPainterPath roundedPath(const QRectF& box, double radius);
void fillRounded(QPainter& painter, const QRectF& box, double radius, const QColor& colour);
// A border of `width` lying wholly inside the rounded rectangle.
void strokeRoundedInside(QPainter& painter, const QRectF& box, double radius, const QColor& colour, double width);

// The play-arrow shape: from the top-left corner to the middle of the right edge to the
// bottom-left corner.
QPainterPath trianglePath(const QRectF& box);

}  // namespace corvane::ui
