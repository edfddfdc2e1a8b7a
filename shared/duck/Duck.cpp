/*
 * Draws a pixel-art duck from a mood and a time. A sprite is a grid of letters, one per cell;
 * duckGrid picks the frame, then edits a copy of it for the blink, the band and the loading dots,
 * and drawGrid paints each letter through a palette. petHead builds on this to return a head
 * image, in colour or as a one-colour template. The animation keeps no state: it follows from t,
 * and the only outside switch is grindOn.
 */
#include "shared/duck/Duck.hpp"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "shared/duck/StateFolder.hpp"

namespace corvane::duck {
namespace {

// The whole part of t x rate, truncated toward zero.
std::int64_t tick(double t, double rate) { return static_cast<std::int64_t>(std::trunc(t * rate)); }

// The eyes are shut for the first 0.18 of every 4.2 units of t: at 8.5 the remainder is 0.1, so
// shut; at 9.0 it is 0.6, so open.
bool blinking(double t) { return std::fmod(t, 4.2) < 0.18; }

// `letters` is a set, not a word: "ES" replaces each E and each S wherever it stands.
void replaceAll(Grid& grid, const std::string& letters, char with) {
  for (std::string& row : grid)
    for (char& cell : row)
      if (letters.find(cell) != std::string::npos) cell = with;
}

std::optional<std::size_t> topRowOf(const Grid& grid, char head) {
  for (std::size_t row = 0; row < grid.size(); ++row)
    if (grid[row].find(head) != std::string::npos) return row;
  return std::nullopt;
}

QColor srgb(double red, double green, double blue, double opacity = 1.0) {
  return QColor::fromRgbF(static_cast<float>(red), static_cast<float>(green), static_cast<float>(blue),
                          static_cast<float>(opacity));
}

// The template colours: black where the letter shows, nothing where it is left out.
Palette monoPalette(bool corvaneKind) {
  Palette mono;
  // Only the keys matter here, so a letter added to quibPalette turns black in the template unless
  // it is excluded below. An excluded letter gets no entry, and drawGrid leaves its cell as a
  // hole.
  for (const auto& [letter, colour] : quibPalette()) {
    (void)colour;
    if (corvaneKind) {
      if (letter != 'E') mono[letter] = Qt::black;
    } else if (std::string("KkESMmBbw").find(letter) == std::string::npos) {
      mono[letter] = letter == 'y' ? srgb(0, 0, 0, 0.6) : QColor(Qt::black);
    }
  }
  return mono;
}

}  // namespace

const std::map<std::string, Duck>& ducks() {
  static const std::map<std::string, Duck> table = {
      {"corvane", Duck{corvaneSleep, corvaneIdle, corvaneIdle, corvaneIdle, corvaneQuack, corvaneDive, corvaneDive2,
                       'H', 3, corvaneIcon, corvaneIconQuack}},
      {"rubber", Duck{rubberSleep, rubberIdle, rubberLook, rubberSwim, rubberQuack, rubberDive, rubberDive2, 'Y', 2}},
      {"white", Duck{whiteSleep, whiteIdle, whiteLook, whiteSwim, whiteQuack, whiteDive, whiteDive2, 'L', 2}},
      {"mallard", Duck{mallardSleep, mallardIdle, mallardLook, mallardSwim, mallardQuack, mallardDive, mallardDive2,
                       'N', 2}},
  };
  return table;
}

// An unknown kind falls back to "corvane", so that entry must stay in the table: at() throws
// without it.
const Duck& petDuck(const std::string& kind) {
  const auto& table = ducks();
  const auto found = table.find(kind);
  return found != table.end() ? found->second : table.at("corvane");
}

const Palette& quibPalette() {
  static const Palette palette = {
      {'K', srgb(0.23, 0.15, 0.13)},       {'k', srgb(0.23, 0.15, 0.13, 0.45)}, {'P', srgb(1.0, 0.66, 0.65)},
      {'S', srgb(1, 1, 1)},                {'T', srgb(0.98, 0.45, 0.52)},       {'E', srgb(0.23, 0.15, 0.13)},
      {'M', srgb(0.48, 0.16, 0.16)},       {'m', srgb(0.6, 0.28, 0.12)},        {'F', srgb(1.0, 0.55, 0.24)},
      {'f', srgb(0.94, 0.51, 0.28)},       {'B', srgb(0.38, 0.63, 0.86)},       {'b', srgb(0.75, 0.9, 1.0)},
      {'w', srgb(0.55, 0.77, 0.94)},       {'Y', srgb(1.0, 0.84, 0.36)},        {'y', srgb(0.94, 0.7, 0.23)},
      {'L', srgb(1.0, 0.98, 0.94)},        {'l', srgb(0.87, 0.84, 0.8)},        {'G', srgb(0.73, 0.72, 0.69)},
      {'g', srgb(0.59, 0.55, 0.5)},        {'V', srgb(0.31, 0.43, 0.82)},       {'N', srgb(0.18, 0.55, 0.33)},
      {'R', srgb(0.59, 0.35, 0.24)},       {'A', srgb(0.98, 0.82, 0.28)},       {'H', srgb(0.48, 0.32, 0.25)},
      {'h', srgb(0.29, 0.19, 0.16)},       {'C', srgb(0.91, 0.84, 0.66)},       {'Q', srgb(0.62, 0.7, 0.78)},
      {'X', srgb(0.88, 0.2, 0.2)},
  };
  return palette;
}

Grid duckGrid(const Duck& duck, const std::string& mood, double t, bool look) {
  const Sprite* frame = &duck.idle;
  if (mood == "sleepy") {
    frame = &duck.sleep;
  } else if (mood == "talking") {
    // Six steps per unit of t, beginning with the quack frame: t = 0.2 gives tick 1 (swim), t =
    // 0.4 gives tick 2 (quack). petHead opens the beak on the same even ticks.
    frame = tick(t, 6) % 2 != 0 ? &duck.swim : &duck.quack;
  } else if (mood == "thinking") {
    frame = tick(t, 2.5) % 2 == 0 ? &duck.dive : &duck.dive2;
  } else if (mood == "loading") {
    frame = &duck.idle;
  } else if (mood == "quack") {
    // `look` counts only for a mood not named above; without it such a mood shows the idle frame.
    frame = &duck.quack;
  } else if (look) {
    frame = &duck.look;
  }
  Grid grid = *frame;
  // Shutting the eyes paints them in the head's letter. This must come before loadingDots, whose
  // dots are also 'S' and would be wiped by the blink.
  if (mood != "sleepy" && mood != "talking" && blinking(t)) replaceAll(grid, "ES", duck.head);
  grid = sweatband(std::move(grid), duck.head, duck.icon ? 1 : 2);
  if (mood == "loading") grid = loadingDots(std::move(grid), duck.head, t);
  return grid;
}

Grid sweatband(Grid grid, char head, int rows) {
  if (!grindOn) return grid;
  const auto top = topRowOf(grid, head);
  if (!top) return grid;
  // The band starts one row below the top of the head, so with the top at row 3 and two rows it
  // covers 4 and 5. The top row keeps its head letter, which lets loadingDots still find the same
  // top afterwards. A negative `rows` is clamped before the unsigned cast would make it huge.
  for (std::size_t row = *top + 1; row <= *top + static_cast<std::size_t>(std::max(rows, 0)) && row < grid.size();
       ++row) {
    std::string& line = grid[row];
    std::optional<std::size_t> rightmost;
    for (std::size_t column = 0; column < line.size(); ++column) {
      if (line[column] == head || line[column] == 'h') {
        line[column] = 'X';
        rightmost = column;
      }
    }
    if (!rightmost) continue;
    // The band's loose end: up to two cells past the rightmost recoloured one, on empty cells
    // only, so it never covers other parts of the sprite.
    for (std::size_t step : {1u, 2u})
      if (*rightmost + step < line.size() && line[*rightmost + step] == '.') line[*rightmost + step] = 'X';
  }
  return grid;
}

Grid loadingDots(Grid grid, char head, double t) {
  const auto top = topRowOf(grid, head);
  if (!top) return grid;
  std::optional<std::int64_t> minColumn, maxColumn;
  for (std::size_t row = *top; row < std::min(grid.size(), *top + 4); ++row) {
    for (std::size_t column = 0; column < grid[row].size(); ++column) {
      if (grid[row][column] != head) continue;
      const auto c = static_cast<std::int64_t>(column);
      minColumn = std::min(minColumn.value_or(c), c);
      maxColumn = std::max(maxColumn.value_or(c), c);
    }
  }
  if (!minColumn) return grid;
  const auto width = static_cast<std::int64_t>(grid.front().size());
  // The three dots span 12 columns. They go right of the head if 20 columns fit, else left: with
  // the head ending at 30 and a width of 50, x0 is 36 and the dots begin at 36, 41 and 46; with a
  // width of 49 and the head starting at 20, x0 is 2.
  const std::int64_t x0 = width >= *maxColumn + 20 ? *maxColumn + 6 : *minColumn - 18;
  // The raised dot moves on three times per unit of t. Adding 3 keeps the index in 0 to 2 for a
  // negative t, where % gives a negative remainder.
  const std::int64_t raised = ((tick(t, 3) % 3) + 3) % 3;
  const auto topRow = static_cast<std::int64_t>(*top);
  for (std::int64_t dot = 0; dot < 3; ++dot) {
    const std::int64_t firstRow = dot == raised ? topRow + 3 : topRow + 4;
    for (std::int64_t row : {firstRow, firstRow + 1}) {
      for (std::int64_t column : {x0 + 5 * dot, x0 + 5 * dot + 1}) {
        if (row < 0 || row >= static_cast<std::int64_t>(grid.size()) || column < 0) continue;
        std::string& line = grid[static_cast<std::size_t>(row)];
        if (column < static_cast<std::int64_t>(line.size()) && line[static_cast<std::size_t>(column)] == '.')
          line[static_cast<std::size_t>(column)] = 'S';
      }
    }
  }
  return grid;
}

void drawGrid(QPainter& painter, const Grid& grid, const Palette& palette, double px, const QPointF& origin) {
  for (std::size_t row = 0; row < grid.size(); ++row) {
    for (std::size_t column = 0; column < grid[row].size(); ++column) {
      const auto colour = palette.find(grid[row][column]);
      // Letters without a palette entry, such as '.', leave what is already painted showing
      // through.
      if (colour == palette.end()) continue;
      painter.fillRect(QRectF(origin.x() + static_cast<double>(column) * px, origin.y() + static_cast<double>(row) * px,
                              px, px),
                       colour->second);
    }
  }
}

QImage petHead(const std::string& kind, const std::string& mood, double t, double px, bool mono, double deviceScale) {
  const Duck& duck = petDuck(kind);
  Grid grid;
  // Ducks with both icon grids use ready-made heads; the others have theirs cut out of the full
  // frame.
  if (duck.icon && duck.iconQuack) {
    const bool open = mood == "talking" && tick(t, 6) % 2 == 0;
    grid = open ? (mono ? *duck.iconQuack : corvaneHeadQuack) : (mono ? *duck.icon : corvaneHead);
    if (mood != "talking" && blinking(t)) replaceAll(grid, "E", duck.head);
    if (!mono) grid = sweatband(std::move(grid), duck.head, 1);
  } else {
    const Grid full = duckGrid(duck, mood, t, false);
    // The head region of the full frame: 28 x 24 cells in colour, 45 x 30 for the template.
    const std::size_t firstRow = mono ? 5 : 0, rowCount = mono ? 30 : 24;
    // substr shortens a row that ends early but throws if the row is shorter than firstColumn, so
    // frames need at least 4 columns.
    const std::size_t firstColumn = mono ? 4 : 3, columnCount = mono ? 45 : 28;
    for (std::size_t row = firstRow; row < firstRow + rowCount && row < full.size(); ++row)
      grid.push_back(full[row].substr(firstColumn, columnCount));
  }
  // The first row sets the width, so rows are expected to be equally long. Sizes round up to whole
  // device pixels: 28 cells at px 1.5 and scale 1.25 make 52.5, hence 53.
  const double width = static_cast<double>(grid.empty() ? 0 : grid.front().size()) * px;
  const double height = static_cast<double>(grid.size()) * px;
  QImage image(static_cast<int>(std::ceil(width * deviceScale)), static_cast<int>(std::ceil(height * deviceScale)),
               QImage::Format_ARGB32_Premultiplied);
  // Set before the painter opens, so that drawGrid can work in logical units whatever the scale.
  image.setDevicePixelRatio(deviceScale);
  // A new QImage holds uninitialised pixels, and drawGrid skips the empty cells.
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing, false);
  drawGrid(painter, grid, mono ? monoPalette(duck.icon.has_value()) : quibPalette(), px, QPointF(0, 0));
  return image;
}

}  // namespace corvane::duck
