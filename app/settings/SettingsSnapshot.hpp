#pragma once
// Pictures of every settings page, day and night, for people to judge by eye: the window's
// content at 820 x 620 (pages taller than the window are drawn whole), over a model of its own
// whose state folder holds a typical configuration. Needs a QApplication; runs no script.

#include <vector>

#include "app/ui/KitSnapshot.hpp"

namespace corvane::settings {

// A page's picture under its file name: "setup-day.png", "voice-voices-night.png", ...
using PagePicture = ui::NamedPicture;

std::vector<PagePicture> settingsPictures(double deviceScale = 1);

}  // namespace corvane::settings
