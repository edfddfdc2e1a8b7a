#pragma once
// The how-it-works story: three cards joined by arrows, played as an endless 8-second loop. An
// agent's terminal fills with a reply (card 0), the writer shrinks it to its gist while the duck
// thinks (card 1), and the notch pill types the spoken sentence (card 2). Still mode shows the
// last moment with every card lit. Every frame is a function of the story time alone.

#include <QString>
#include <QTimer>
#include <QWidget>

#include <array>

#include "app/ui/Animation.hpp"
#include "app/ui/Controls.hpp"
#include "app/ui/Look.hpp"

namespace corvane::app {
class Model;
}

namespace corvane::tour {

// What the story shows at one moment.
struct StoryFrame {
  double t = 0;  // seconds into the loop
  int stage = 0;
  int terminalLines = 1;
  int gistLines = 7;
  bool gistOrange = false;
  bool gistDone = false;  // "Got it." instead of "Getting the gist…"
  int typed = 0;
  bool typing = false;
  bool lit = false;  // the pill at full opacity
  std::array<bool, 3> active{};
  std::array<bool, 2> arrows{};
  // Heights of the pill's five level bars.
  std::array<double, 5> bars{};
};

// The frame `elapsed` seconds after the story started (a negative time counts as 0).
StoryFrame storyFrame(double elapsed, bool still);

class TourStory : public QWidget {
 public:
  static const QString said;  // the sentence the pill types, 54 characters
  static constexpr double timeWhenStill = 7.9;

  TourStory(app::Model& m, ui::Look look, bool still, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

  // The frame drawn now.
  StoryFrame frame() const;
  bool ticking() const { return timer_.isActive(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void paintCard(QPainter& painter, const QRectF& box, int n, const StoryFrame& f, double lift);
  void paintTerminal(QPainter& painter, const QRectF& box, const StoryFrame& f);
  void paintGist(QPainter& painter, const QRectF& box, const StoryFrame& f);
  void paintPill(QPainter& painter, const QRectF& box, const StoryFrame& f);
  void followStage(const StoryFrame& f);

  app::Model& m_;
  ui::Look look_;
  bool still_;
  double start_;
  QTimer timer_;
  std::array<ui::AnimatedValue, 3> lifted_;
  int shownStage_ = -1;
  ui::FrameTicker ticker_;
};

}  // namespace corvane::tour
