#pragma once
// The four duck kinds, the palette that turns sprite letters into colours, the rule that picks a
// frame for a mood and a moment (blinking, the grind-mode sweatband, the loading dots) and the
// duck's head as an image. Moods are the texts "sleepy", "talking", "thinking", "loading" and
// "quack"; any other text means idle. Times are seconds of the animation clock.

#include <QColor>
#include <QImage>

#include <map>
#include <optional>
#include <string>

#include "shared/duck/DuckSprites.hpp"

class QPainter;
class QPointF;

namespace corvane::duck {

// Rows of single characters, one a pixel; the grid a view paints for one animation frame.
using Grid = std::vector<std::string>;
using Palette = std::map<char, QColor>;

struct Duck {
  Sprite sleep;
  Sprite idle;
  Sprite look;   // facing the viewer
  Sprite swim;   // facing the viewer, bill closed
  Sprite quack;  // facing the viewer, bill open
  Sprite dive;
  Sprite dive2;
  char head;      // palette letter of the head's main colour
  double px = 2;  // size of one sprite pixel in points
  std::optional<Sprite> icon = std::nullopt;
  std::optional<Sprite> iconQuack = std::nullopt;
};

// "corvane", "rubber", "white" and "mallard", built once on first use.
const std::map<std::string, Duck>& ducks();
// The kind's duck, or the corvane duck for any other name.
const Duck& petDuck(const std::string& kind);

// Letter to colour, 28 entries, built once on first use.
const Palette& quibPalette();

Grid duckGrid(const Duck& duck, const std::string& mood, double t, bool look = false);
// The grind-mode band over the `rows` rows below the top of the head; unchanged unless grindOn.
Grid sweatband(Grid grid, char head, int rows);
// Three white dots bobbing beside the head.
Grid loadingDots(Grid grid, char head, double t);

// The duck's head as an image of square cells of `px` points, drawn at `deviceScale` device
// pixels a point (the image's device pixel ratio).
QImage petHead(const std::string& kind, const std::string& mood, double t, double px, bool mono = false,
               double deviceScale = 1.0);

// Paints each cell of `grid` as a px x px square with its palette colour, top-left at `origin`;
// letters the palette does not hold are left empty.
void drawGrid(QPainter& painter, const Grid& grid, const Palette& palette, double px, const QPointF& origin);

}  // namespace corvane::duck
