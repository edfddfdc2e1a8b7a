/*
 * Draws the open island without showing a window: the scene's values fill an Island, an IslandView
 * over that state is sized to the panel, and the view is rendered on top of a painted desktop.
 * During the call the current clock and the global duck::grindOn hold the scene's values, so two
 * calls must not overlap.
 */
#include "island/Snapshot.hpp"

#include <QPainter>

#include "app/ui/Animation.hpp"
#include "island/Geometry.hpp"
#include "island/HookScript.hpp"
#include "island/Island.hpp"
#include "island/IslandView.hpp"
#include "platform/core/Clock.hpp"
#include "shared/duck/StateFolder.hpp"

namespace corvane::island {

QImage renderIsland(const SnapshotScene& scene) {
  ui::StoppedClock clock(scene.duckSeconds);
  platform::ScopedClockOverride useClock(clock);
  const bool grindBefore = duck::grindOn;
  duck::grindOn = scene.grind;

  // A 1512 x 982 desktop with a 24-point top bar.
  const QRectF screen(0, 0, 1512, 982);
  const IslandGeometry geometry = islandGeometry({screen, screen.adjusted(0, 24, 0, 0)}, scene.hasCaptions);
  const double captionLine = 18;
  Island state(scene.speed);
  state.setOpen(true);
  state.setTitle(scene.title);
  state.setCaption(scene.spoken, scene.rest);
  state.setLines(scene.lines);
  const HookScript noScript("");
  IslandView view(state, {geometry.notch, geometry.size, scene.hasCaptions, captionLine, scene.project, scene.pet, false},
                  noScript);
  // Two caption lines are the base height: a scene of 4 lines asks for 18 * (4 - 2) = 36 points
  // more.
  const QRectF panel = grownPanel(geometry, screen, captionLine * (scene.lines - 2));
  view.resize(panel.size().toSize());

  QImage image((panel.size() * scene.deviceScale).toSize(), QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(scene.deviceScale);
  {
    // The block ends this painter before view.render starts, since an image takes one active
    // painter at a time.
    QPainter painter(&image);
    QLinearGradient desktop(0, 0, 0, panel.height());
    desktop.setColorAt(0, scene.night ? QColor(20, 26, 46) : QColor(169, 220, 240));
    desktop.setColorAt(1, scene.night ? QColor(34, 48, 90) : QColor(243, 240, 221));
    painter.fillRect(QRectF(QPointF(0, 0), panel.size()), desktop);
    // The desktop's top bar, which the notch band covers.
    painter.fillRect(QRectF(0, 0, panel.width(), 24), scene.night ? QColor(12, 14, 22) : QColor(236, 236, 236));
  }
  // Without DrawWindowBackground in the flags, the view's own background does not cover the
  // desktop.
  view.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  duck::grindOn = grindBefore;
  return image;
}

}  // namespace corvane::island
