#pragma once
// Pictures of the desktop duck and its quick-controls card for people to judge by eye and for
// tests to measure: the duck in every mood over day and night water, and the card by day and
// at night with replies waiting. The clock stands still. Needs a QApplication.

#include <QImage>
#include <vector>

#include "app/ui/KitSnapshot.hpp"

namespace corvane::panel {

// The duck in each mood (sleepy, idle under the pointer, talking, thinking, loading, quack),
// each 180 x 160 on a plain desktop colour, captioned.
QImage duckSheet(bool night, double deviceScale = 2);
// The quick-controls card with `waiting` replies waiting and the standard shortcuts.
QImage quickControlsPicture(bool night, int waiting = 2, double deviceScale = 2);

// "duck-day.png", "duck-night.png", "quick-controls-day.png", "quick-controls-night.png".
std::vector<ui::NamedPicture> duckPictures();

}  // namespace corvane::panel
