// corvane-panel-snapshot <folder>: writes PNG pictures of the drop-down panel in each of its
// states, day and night, into <folder>.

#include "app/panel/PanelSnapshot.hpp"

int main(int argc, char** argv) {
  return corvane::ui::writePictures(argc, argv, "corvane-panel-snapshot", [] { return corvane::panel::panelPictures(); });
}
