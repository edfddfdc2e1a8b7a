#pragma once
// Pictures of the pond kit for people to judge by eye and for tests to measure: every control in
// its states, the level picker, the sky, the pond, the product mark and every duck kind in every
// mood, day and night, at fixed moments of the animation clock. Needs a QApplication.

#include <QImage>
#include <QString>

#include <string>
#include <vector>

#include "app/ui/Look.hpp"

class QWidget;

namespace corvane::ui {

// A widget drawn offscreen at its size (or `size` when given), `deviceScale` device pixels a point.
QImage renderWidget(QWidget& widget, double deviceScale = 2);

// The sheet of every pond control in its states, on the look's sky.
QImage controlsSheet(Look look, double deviceScale = 2);
// The level picker with grind mode off (with a hint) and on, and a switch with no option chosen.
QImage levelsSheet(Look look, double deviceScale = 2);
// The sky at time t, `width` x `height` points.
QImage skyPicture(Look look, double t, double width = 380, double height = 240, double deviceScale = 2);
// The pond strip over its sky at time t, with the duck of `kind` laid over it (panel open).
QImage pondPicture(Look look, double t, const std::string& kind = "corvane", double width = 380,
                   double deviceScale = 2);
// The product mark at px.
QImage logoPicture(double px = 1.5, double deviceScale = 2);
// One kind in every mood (idle, look, blink, sleepy, talking open and shut, thinking, loading,
// quack, grind), each on a pond-blue ground, with its head images, captioned.
QImage duckSheet(const std::string& kind, Look look, double deviceScale = 2);

struct NamedPicture {
  QString file;
  QImage image;
};
// Everything above under its file name ("controls-day.png", "duck-mallard-night.png", ...).
std::vector<NamedPicture> kitPictures();

}  // namespace corvane::ui
