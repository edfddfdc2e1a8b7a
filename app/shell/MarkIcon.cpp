/*
 * Draws a 22 by 22 window of the product mark as hard-edged squares on a transparent ground.
 */
#include "app/shell/MarkIcon.hpp"

#include <QPainter>

#include "app/ui/Scenes.hpp"

namespace corvane::shell {

QImage markIcon(int px, const QColor& colour) {
  constexpr int grid = 22;
  QImage image(grid * px, grid * px, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing, false);
  for (int r = 0; r < grid; ++r) {
    const std::string& row = ui::corvaneMark.at(static_cast<std::size_t>(r + 3));
    for (int c = 0; c < grid; ++c) {
      const char cell = row.at(static_cast<std::size_t>(c + 1));
      // A '.' is an empty cell. Grid row 4 is the mark's row 7; a 'd' in another row is painted.
      if (cell == '.' || (r == 4 && cell == 'd')) continue;
      painter.fillRect(c * px, r * px, px, px, colour);
    }
  }
  return image;
}

}  // namespace corvane::shell
