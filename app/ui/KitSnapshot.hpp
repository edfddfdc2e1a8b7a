#pragma once
// Pictures of the pond kit for people to judge by eye and for tests to measure: every control in
// its states, the level picker, the sky, the pond, the product mark and every duck kind in every
// mood, day and night, at fixed moments of the animation clock. Needs a QApplication.

#include <QImage>
#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/ui/Animation.hpp"
#include "app/ui/Look.hpp"
#include "platform/core/Clock.hpp"

class QWidget;

namespace corvane::app {
class Model;
}

namespace corvane::ui {

// While alive, everything drawn is still: animations jump to their ends and the animation clock
// stands at `t`.
class StillPictures {
 public:
  explicit StillPictures(double t = 0);
  ~StillPictures();

 private:
  StoppedClock clock_;
  platform::ScopedClockOverride useClock_;
  bool animations_;
};

// A model over an empty state folder of its own, for the views that observe one.
class PreviewModel {
 public:
  PreviewModel();
  ~PreviewModel();
  app::Model& operator*() { return *model_; }
  app::Model* operator->() { return model_.get(); }

 private:
  QTemporaryDir folder_;
  std::unique_ptr<app::Model> model_;
};

// A widget drawn offscreen at its size (or `size` when given), `deviceScale` device pixels a point.
QImage renderWidget(QWidget& widget, double deviceScale = 2);

// The sheet of every pond control in its states, on the look's sky.
QImage controlsSheet(Look look, double deviceScale = 2);
// Every focusable control, each drawn with the keyboard focus (its focus ring), on the look's sky.
// Shows its page window for the while (the focus needs an active window).
QImage focusSheet(Look look, double deviceScale = 2);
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

// The body of a snapshot program "<tool> [--] <folder>" (app/ui/SnapshotArguments.hpp): makes the
// application (offscreen unless a platform is chosen), registers the display face and writes every
// picture into the folder. Returns the exit status: 0 (also after -h/--help), 1 when a file cannot
// be written, 2 on wrong usage.
int writePictures(int argc, char** argv, const char* tool, const std::function<std::vector<NamedPicture>()>& pictures);

}  // namespace corvane::ui
