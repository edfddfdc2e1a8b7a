#pragma once
// Pictures of the open island for people to judge by eye and for tests to measure: the card as
// the panel shows it over a light (day) or dark (night) desktop, at a fixed moment of the duck's
// animation.

#include <QImage>
#include <QString>

#include <string>

namespace corvane::island {

struct SnapshotScene {
  QString project = QStringLiteral("corvane");
  QString title;
  QString spoken;
  QString rest;
  int lines = 2;
  double speed = 1.0;
  bool grind = false;
  bool hasCaptions = true;
  bool night = false;
  std::string pet = "corvane";
  double duckSeconds = 0;  // the animation clock, seconds since 2001-01-01
  double deviceScale = 2;
};

// The panel (island and its transparent margin) over the desktop backdrop. Needs a QApplication.
QImage renderIsland(const SnapshotScene& scene);

}  // namespace corvane::island
