/*
 * Turns clicks into timed reactions and paints the duck and its splash. poke alone writes the
 * Pokes state: it raises a counter, starts the sound and schedules the matching decrement. The
 * mood, the redraw rate and the shake are read from that state, and `now` must come from the same
 * clock throughout. The splash keeps nothing between frames: each droplet's place follows from the
 * seconds since the party.
 */
#include "app/tour/Pokes.hpp"

#include <QPainter>
#include <QPointer>

#include <algorithm>
#include <cmath>

#include "app/tour/TourSupport.hpp"

namespace corvane::tour {

void poke(QObject* owner, Pokes& pokes, double now, const std::function<void()>& changed) {
  std::vector<double> recent;
  for (const double tap : pokes.taps)
    if (now - tap < 1.2) recent.push_back(tap);
  recent.push_back(now);
  const bool party = recent.size() >= 3;
  if (party) {
    // Emptied so that the next party needs three new pokes.
    pokes.taps.clear();
    ++pokes.party;
    pokes.partyAt = now;
  } else {
    pokes.taps = std::move(recent);
    // A count and not a flag, so reactions may overlap: after a second poke the first timer lowers
    // 2 to 1 and the duck goes on talking.
    ++pokes.quack;
  }
  if (changed) changed();
  restartSound(party ? Sound::grind : Sound::quack);
  // The timer keeps a bare pointer, so the Pokes must live as long as `owner`.
  Pokes* target = &pokes;
  later(party ? 1.2 : 0.7, owner, [target, party, changed] {
    int& count = party ? target->party : target->quack;
    count = std::max(count - 1, 0);
    if (changed) changed();
  });
}

QString pokedMood(const Pokes& pokes, const QString& mood) {
  if (pokes.party >= 1) return QStringLiteral("idle");
  return pokes.quack >= 1 ? QStringLiteral("talking") : mood;
}

double duckRedrawInterval(const Pokes& pokes, const QString& shownMood) {
  if (pokes.party >= 1) return 1.0 / 30;
  return shownMood == QLatin1String("talking") ? 1.0 / 12 : 1.0 / 6;
}

bool isWaterLetter(char letter) { return letter == 'B' || letter == 'b' || letter == 'f' || letter == 'w'; }

void paintSprite(QPainter& painter, const std::vector<std::string>& grid, const ui::SpritePalette& palette,
                 QPointF origin, double cell, double dx, double dy, int waterFrom) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, false);
  for (std::size_t row = 0; row < grid.size(); ++row) {
    for (std::size_t column = 0; column < grid[row].size(); ++column) {
      const char letter = grid[row][column];
      const auto colour = palette.find(letter);
      if (colour == palette.end()) continue;
      const bool water = isWaterLetter(letter);
      // The cast keeps the comparison signed; an unsigned row would turn a negative `waterFrom`
      // into a huge number.
      if (water && static_cast<long long>(row) >= waterFrom) continue;
      painter.fillRect(QRectF(origin.x() + cell * static_cast<double>(column) + (water ? 0 : dx),
                              origin.y() + cell * static_cast<double>(row) + (water ? 0 : dy), cell, cell),
                       colour->second);
    }
  }
  painter.restore();
}

double halfCell(double cell) { return std::floor(cell) * 0.5; }

Shake shake(const Pokes& pokes, double now, double cell) {
  const double e = now - pokes.partyAt;
  // Before any party `partyAt` is minus infinity, so `e` is infinite and ends here.
  if (!(e >= 0) || e >= 0.9) return {};
  const double h = halfCell(cell);
  Shake result;
  // The side flips 28 times a second: e = 0.11 gives 3, odd, so -h; e = 0.15 gives 4, so +h.
  if (e > 0.1 && e < 0.6) result.dx = (static_cast<long long>(std::floor(28 * e)) % 2 == 0) ? h : -h;
  result.lift = e < 0.75 ? h : 0;
  result.s = e;
  return result;
}

double roundAway(double value) { return std::round(value); }  // std::round rounds half away from zero

QColor dropletColour() { return ui::hex(0xDFF1FF); }

std::vector<Droplet> dropletsAt(double s, double x, double y, double cell) {
  std::vector<Droplet> out;
  if (cell <= 0) return out;
  for (int i = 0; i < 10; ++i) {
    // Droplets start in five pairs 0.05 s apart. The last pair starts at 0.32 s and is gone by
    // 0.87 s, within the 0.9 s of motion.
    const double o = s - 0.12 - 0.05 * (i % 5);
    if (!(o > 0 && o < 0.55)) continue;
    const double v = (i % 2 == 0 ? -1.0 : 1.0) * (50 + 9 * i);
    // The integer division makes the upward speed cycle through 135, 165 and 195. It is subtracted
    // below because y grows downwards, while the 560 term pulls the droplet back.
    const double m = 135 + 30 * i - 90 * (i / 3);
    const double px = cell * roundAway((x + v * o) / cell);
    const double py = cell * roundAway((y + 560 * o * o - m * o) / cell);
    // Fades over the last 0.13 s: at o = 0.485 the opacity is 0.5.
    const double opacity = o > 0.42 ? (0.55 - o) / 0.13 : 1.0;
    out.push_back({QRectF(px, py, cell, cell), opacity});
  }
  return out;
}

void droplets(QPainter& painter, double s, double x, double y, double cell) {
  const QColor colour = dropletColour();
  for (const auto& drop : dropletsAt(s, x, y, cell)) {
    painter.setOpacity(drop.opacity);
    painter.fillRect(drop.square, colour);
  }
  painter.setOpacity(1);
}

}  // namespace corvane::tour
