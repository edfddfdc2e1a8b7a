#pragma once
// The island's view: closed, a black shape exactly over the notch band; open, a black card with
// rounded lower corners hanging from the top edge, holding the duck's head, the project and the
// terminal title, the mode label, the captions, three playback buttons and four speed buttons.
// Every control hands its action to the hook script.

#include <QFont>
#include <QImage>
#include <QRectF>
#include <QRegion>
#include <QSizeF>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/ui/Animation.hpp"
#include "app/ui/OverlayWindow.hpp"
#include "island/HookScript.hpp"
#include "island/Island.hpp"

class QPainter;
class QTimer;

namespace corvane::island {

struct ViewSettings {
  QSizeF notch;
  QSizeF size;  // the open island at two caption lines
  bool hasCaptions = true;
  double captionLine = 18;
  QString project = QStringLiteral("Claude");
  std::string pet = "corvane";
  bool animations = true;
  // Whether the desktop shows translucent pixels as such; when it does not (X11 without a
  // compositor), the window is cut to the card's shape so no black shows around it.
  std::function<bool()> translucencyShown = ui::translucencyShown;
};

// Where everything is, in the widget's coordinates, for the current animated state.
struct IslandLayout {
  QRectF box;  // the card
  double cornerRadius = 10;
  double contentOpacity = 0;
  double scale = 1;
  QRectF header, face, modeLabel, divider, caption;
  std::array<QRectF, 3> playback;
  std::array<QRectF, 4> speeds;
};

inline constexpr std::array<std::pair<const char*, int>, 3> playbackButtons{
    {{"gobackward.5", -5}, {"stop.fill", 0}, {"goforward.5", 5}}};
inline constexpr std::array<double, 4> speedChoices{1, 1.2, 1.5, 2};

// "speed" argument text: the shortest decimal that reads back as x, with a digit after the point.
std::string speedText(double speed);

// The caption text as laid out in at most `lines` lines of `width`: the text itself when it fits;
// otherwise the lines that fit but the last, a forced line break (U+2028) at `lastLineStart` (none
// when that is 0), and the rest of the text cut to one line ending with "…", as a line-limited
// text ends.
struct LimitedCaption {
  QString text;
  std::optional<int> lastLineStart;
};
LimitedCaption limitedCaption(const QString& text, const QFont& font, double width, int lines);

class IslandView : public QWidget {
 public:
  IslandView(Island& state, ViewSettings settings, const HookScript& script, QWidget* parent = nullptr);

  IslandLayout layout() const;
  // The current frame of the duck's head.
  QImage faceImage() const;
  // Starts the frame timer (1/30 s) that moves animations and the duck's beak.
  void startFrames();
  // The card as drawn now (hover scale included), in whole pixels: the window's shape while the
  // desktop cannot show translucent pixels.
  QRegion cardRegion() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool event(QEvent* event) override;

 private:
  enum class Target { none, header, caption, back, stop, forward, speed0, speed1, speed2, speed3 };
  Target targetAt(const QPointF& point) const;
  void trigger(Target target);
  void stateChanged(Island::Change what);
  void frame();
  void setHover(bool hover);
  // Cuts the window to `cardRegion()` without translucency, or takes the cut away with it; only
  // when the card's outline or the desktop changed.
  void reshape();
  // Repaints `area` alone while the card stands still at its normal scale, else the whole view.
  void updateArea(const QRectF& area);
  void paintHeaderText(QPainter& painter, const IslandLayout& l) const;
  void paintCaption(QPainter& painter, const IslandLayout& l) const;
  // The whole speed row.
  QRectF speedRow(const IslandLayout& l) const;
  double extra() const;
  std::int64_t faceFrame() const;

  Island& s_;
  ViewSettings settings_;
  const HookScript& script_;
  ui::AnimatedValue openness_;
  ui::AnimatedValue lines_;
  ui::AnimatedValue hover_;
  std::array<ui::AnimatedValue, 4> speedHighlight_;  // 1: the button shows as selected
  bool hovering_ = false;
  Target pressed_ = Target::none;
  std::int64_t shownFaceFrame_ = -1;
  QTimer* frames_ = nullptr;
  std::optional<QRegion> shape_;  // the cut in force; none while the window is whole
};

}  // namespace corvane::island
