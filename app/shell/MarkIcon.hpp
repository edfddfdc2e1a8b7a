#pragma once
// The tray item's picture: the product mark's rows 3 to 24, columns 1 to 22 (22 x 22 cells), each
// cell `px` pixels square in one colour, the eye (the "d" cells of the fifth grid row) left clear.
#include <QColor>
#include <QImage>

namespace corvane::shell {

QImage markIcon(int px, const QColor& colour);

}  // namespace corvane::shell
