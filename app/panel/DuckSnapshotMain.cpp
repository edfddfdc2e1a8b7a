// corvane-duck-snapshot <folder>: writes PNG pictures of the desktop duck in every mood and of
// its quick-controls card, day and night, into <folder>.

#include "app/panel/DuckSnapshot.hpp"

int main(int argc, char** argv) {
  return corvane::ui::writePictures(argc, argv, "corvane-duck-snapshot", corvane::panel::duckPictures);
}
