// corvane-tour-snapshot <folder>: writes PNG pictures of the tour (its scenes at fixed moments and
// its screens, day and night) into <folder>.

#include "app/tour/TourSnapshot.hpp"
#include "app/ui/KitSnapshot.hpp"

int main(int argc, char** argv) {
  return corvane::ui::writePictures(argc, argv, "corvane-tour-snapshot", corvane::tour::tourPictures);
}
