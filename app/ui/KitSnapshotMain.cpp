// corvane-kit-snapshot <folder>: writes PNG pictures of the pond kit (every control, the level
// picker, the sky, the pond, the product mark and every duck kind and mood, day and night) into
// <folder>.

#include "app/ui/KitSnapshot.hpp"

int main(int argc, char** argv) {
  return corvane::ui::writePictures(argc, argv, "corvane-kit-snapshot", corvane::ui::kitPictures);
}
