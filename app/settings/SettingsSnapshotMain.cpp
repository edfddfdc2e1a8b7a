// corvane-settings-snapshot <folder>: writes a PNG picture of every settings page, day and night,
// into <folder>.

#include "app/settings/SettingsSnapshot.hpp"
#include "app/ui/Animation.hpp"
#include "app/ui/KitSnapshot.hpp"

int main(int argc, char** argv) {
  return corvane::ui::writePictures(argc, argv, "corvane-settings-snapshot", [] {
    corvane::ui::setAnimations(false);
    return corvane::settings::settingsPictures();
  });
}
