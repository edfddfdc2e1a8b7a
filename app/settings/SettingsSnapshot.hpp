#pragma once
// Pictures of every settings page, day and night, for people to judge by eye: the window's
// content at 820 x 620 (pages taller than the window are drawn whole), over a model of its own
// whose state folder holds a typical configuration. Needs a QApplication; runs no script.

#include <QImage>
#include <QString>

#include <vector>

namespace corvane::settings {

struct PagePicture {
  QString file;  // "setup-day.png", "voice-voices-night.png", ...
  QImage image;
};

std::vector<PagePicture> settingsPictures(double deviceScale = 1);

}  // namespace corvane::settings
