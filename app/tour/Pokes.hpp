#pragma once
// Clicks on the tour's ducks. One click is a poke: the duck quacks for 0.7 s; three pokes within
// 1.2 s throw a party for 1.2 s: the grind sound, a shake, a jump and a splash of pixel droplets.
// Times are seconds of the animation clock (`ui::referenceSeconds`).

#include <QColor>
#include <QObject>
#include <QRectF>

#include <QString>

#include <climits>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "app/ui/Look.hpp"

class QPainter;

namespace corvane::tour {

// Long before any click: no party has happened yet.
inline constexpr double distantPast = -std::numeric_limits<double>::infinity();

struct Pokes {
  std::vector<double> taps;  // recent pokes that have not made a party yet
  int quack = 0;             // quacks still showing
  int party = 0;             // parties still showing
  double partyAt = distantPast;
};

// Registers one click at `now` on the pokes that `owner` keeps, plays the sound and schedules the
// end of the reaction (which is skipped once the owner is gone). `changed` runs after each write.
void poke(QObject* owner, Pokes& pokes, double now, const std::function<void()>& changed);

struct Shake {
  double dx = 0;
  double lift = 0;
  double s = -1;  // seconds since the party, or -1 outside its 0.9 s of motion
};
Shake shake(const Pokes& pokes, double now, double cell);

// The jolt of shakes and bobs: half of the whole part of a cell.
double halfCell(double cell);

struct Droplet {
  QRectF square;
  double opacity;
};
// The splash `s` seconds after a party, around (x, y), on a grid of `cell`.
std::vector<Droplet> dropletsAt(double s, double x, double y, double cell);
void droplets(QPainter& painter, double s, double x, double y, double cell);
QColor dropletColour();

// The mood a poked duck shows: "idle" during a party, "talking" while a quack shows, else `mood`.
QString pokedMood(const Pokes& pokes, const QString& mood);
// Seconds between a tour duck's redraws: 1/30 during a party, 1/12 talking, 1/6 otherwise.
double duckRedrawInterval(const Pokes& pokes, const QString& shownMood);

// The water letters of a sprite: they stay put while the body shakes and bobs.
bool isWaterLetter(char letter);
// Paints a sprite's coloured letters as cell squares from `origin`, the body moved by (dx, dy);
// water letters on or below row `waterFrom` are left out (the picture's own water shows there).
void paintSprite(QPainter& painter, const std::vector<std::string>& grid, const ui::SpritePalette& palette,
                 QPointF origin, double cell, double dx, double dy, int waterFrom = INT_MAX);

// Half away from zero, as the pictures snap to their grids.
double roundAway(double value);

}  // namespace corvane::tour
