#include "app/ui/OverlayWindow.hpp"

#include <QBitmap>
#include <QEvent>
#include <QGuiApplication>
#include <QImage>
#include <QPointer>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>

#include "platform/core/Clock.hpp"

namespace corvane::ui {
namespace {

bool onX11() { return QGuiApplication::platformName() == QStringLiteral("xcb"); }

class OverlayFilter : public QObject {
 public:
  OverlayFilter(QWidget& window, platform::desktop::OverlayKind kind) : QObject(&window), window_(window), kind_(kind) {}

 protected:
  QWidget& window() const { return window_; }

  bool eventFilter(QObject* watched, QEvent* event) override {
    // Qt sends the show event before it maps the window, so the manager sees the hints on taking it.
    if (watched == &window_ && event->type() == QEvent::Show) {
      platform::desktop::markOverlayWindow(static_cast<std::uint32_t>(window_.winId()), kind_);
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  QWidget& window_;
  platform::desktop::OverlayKind kind_;
};

// A dock along the top edge: the overlay hints with the dock type before each mapping, and its
// strip reserved as it is shown and after each move or resize.
class TopDockFilter : public OverlayFilter {
 public:
  explicit TopDockFilter(QWidget& window) : OverlayFilter(window, platform::desktop::OverlayKind::dock) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    const bool reshaped = event->type() == QEvent::Move || event->type() == QEvent::Resize;
    if (watched == &window() && (event->type() == QEvent::Show || (reshaped && window().isVisible()))) {
      const QRect device = toDevicePixels(window().geometry());
      platform::desktop::reserveTopStrip(static_cast<std::uint32_t>(window().winId()), device.y() + device.height(),
                                         device.x(), device.x() + device.width() - 1);
    }
    return OverlayFilter::eventFilter(watched, event);
  }
};

// Where a point is given: in Qt's coordinates, or in device pixels of the whole desktop.
enum class Space { logical, device };

// The screen whose rectangle holds `point`, else the primary one (none without a screen). A
// screen's rectangle in device pixels has the top-left of its rectangle in Qt's coordinates and
// its size times the screen's device pixels a point; the conversions both ways take the screen by
// this one rule, so a rectangle converted and converted back is taken on the same screen.
QScreen* screenHolding(QPoint point, Space space) {
  for (QScreen* screen : QGuiApplication::screens()) {
    const QRect logical = screen->geometry();
    const QRect rectangle = space == Space::logical
                                ? logical
                                : QRect(logical.topLeft(), (QSizeF(logical.size()) * screen->devicePixelRatio()).toSize());
    if (rectangle.contains(point)) return screen;
  }
  return QGuiApplication::primaryScreen();
}

}  // namespace

QRect toDevicePixels(const QRect& logical) {
  QScreen* holding = screenHolding(logical.center(), Space::logical);
  if (holding == nullptr) return logical;
  const double scale = holding->devicePixelRatio();
  const QPoint corner = holding->geometry().topLeft();
  const QPoint offset = logical.topLeft() - corner;
  return {corner + QPoint(static_cast<int>(std::lround(offset.x() * scale)), static_cast<int>(std::lround(offset.y() * scale))),
          QSize(static_cast<int>(std::lround(logical.width() * scale)), static_cast<int>(std::lround(logical.height() * scale)))};
}

namespace {

// The windows keepAsTopDock made docks of, while they last.
std::vector<QPointer<QWidget>>& topDocks() {
  static std::vector<QPointer<QWidget>> docks;
  return docks;
}

}  // namespace

void keepAsTopDock(QWidget& window) {
  if (!onX11()) return;
  window.installEventFilter(new TopDockFilter(window));
  topDocks().emplace_back(&window);
}

QRect lessOwnTopStrips(const QRect& area, const QScreen* screen) {
  std::erase_if(topDocks(), [](const QPointer<QWidget>& dock) { return dock.isNull(); });
  QRect rest = area;
  for (const QPointer<QWidget>& dock : topDocks()) {
    if (!dock->isVisible()) continue;
    const QRect place = dock->geometry();
    if (screenHolding(place.center(), Space::logical) != screen) continue;
    // The strip reaches from the screen's top down to the dock's bottom edge.
    const int below = place.y() + place.height();
    if (below > rest.top()) rest.setTop(std::min(below, rest.y() + rest.height()));
  }
  return rest;
}

std::optional<QMargins> decorationToCome(QWidget& window) {
  if (!onX11() || !window.isWindow()) return std::nullopt;
  const auto extents = platform::desktop::requestFrameExtents(static_cast<std::uint32_t>(window.winId()),
                                                              std::chrono::seconds(1));
  if (!extents) return std::nullopt;
  // Rounded as Qt rounds the decoration it reports.
  const double scale = window.devicePixelRatioF();
  const auto points = [scale](int device) { return static_cast<int>(std::lround(device / scale)); };
  return QMargins(points(extents->left), points(extents->top), points(extents->right), points(extents->bottom));
}

QRect fromDevicePixels(const QRect& device) {
  QScreen* holding = screenHolding(device.center(), Space::device);
  if (holding == nullptr) return device;
  const double scale = holding->devicePixelRatio();
  const QPointF corner = holding->geometry().topLeft();
  const QPointF topLeft = corner + (QPointF(device.topLeft()) - corner) / scale;
  return QRectF(topLeft, QSizeF(device.size()) / scale).toAlignedRect();
}

std::optional<QRect> placeOnScreen(const QWidget& window) {
  if (!onX11() || !window.isWindow() || !window.testAttribute(Qt::WA_WState_Created)) return std::nullopt;
  const auto place = platform::desktop::windowPlace(static_cast<std::uint32_t>(window.internalWinId()));
  if (!place) return std::nullopt;
  return fromDevicePixels(QRect(place->x, place->y, place->width, place->height));
}

QRegion paintedRegion(QWidget& window, QWidget& content) {
  QImage picture(window.size(), QImage::Format_ARGB32_Premultiplied);
  picture.fill(Qt::transparent);
  // The content as the root of its own rendering: its painting sets its own transforms, which a
  // rendering of the whole window would shift. The widgets in it are drawn with it, without a
  // window background.
  content.render(&picture, content.mapTo(&window, QPoint()), QRegion(), QWidget::DrawChildren);
  // Pixels at least half covered belong to the shape.
  return QRegion(QBitmap::fromImage(picture.createAlphaMask()));
}

PaintedCut::PaintedCut(QWidget& window, QWidget& content, std::function<bool()> translucent)
    : QObject(&window), window_(window), content_(content), translucent_(std::move(translucent)) {
  window.installEventFilter(this);
}

void PaintedCut::apply() {
  if (!window_.isVisible()) return;
  if (translucent_()) {
    if (shape_) window_.clearMask();
    shape_.reset();
    known_.clear();
    return;
  }
  std::optional<QString> outline;
  if (outline_) {
    outline = outline_();
    if (shape_ && outline == shapeOutline_) return;
  }
  QRegion region = outline ? knownCut(*outline) : paintedRegion(window_, content_);
  shapeOutline_ = std::move(outline);
  if (shape_ && *shape_ == region) return;
  window_.setMask(region);
  shape_ = std::move(region);
}

QRegion PaintedCut::knownCut(const QString& outline) {
  if (knownFor_ != window_.size()) {
    known_.clear();
    knownFor_ = window_.size();
  }
  const auto found = std::find_if(known_.begin(), known_.end(), [&](const auto& entry) { return entry.first == outline; });
  if (found != known_.end()) {
    std::rotate(known_.begin(), found, found + 1);
    return known_.front().second;
  }
  constexpr std::size_t keep = 8;
  if (known_.size() == keep) known_.pop_back();
  known_.emplace(known_.begin(), outline, paintedRegion(window_, content_));
  return known_.front().second;
}

bool PaintedCut::eventFilter(QObject* watched, QEvent* event) {
  // Once shown and laid out.
  if (watched == &window_ && event->type() == QEvent::Show) QTimer::singleShot(0, this, &PaintedCut::apply);
  return QObject::eventFilter(watched, event);
}

void keepAsOverlay(QWidget& window, platform::desktop::OverlayKind kind) {
  if (!onX11()) return;
  window.installEventFilter(new OverlayFilter(window, kind));
}

bool translucencyShown() {
  // The X server is asked at most once a second (a window cut at every frame of an animation
  // would ask several times a second): a compositor that starts or stops is seen within a second.
  // The platform is looked at with it, not at each call.
  static std::optional<std::chrono::steady_clock::time_point> asked;
  static bool shown = false;
  const auto now = platform::currentClock().now();
  if (!asked || now - *asked >= std::chrono::seconds(1) || now < *asked) {
    shown = !onX11() || platform::desktop::compositorRunning();
    asked = now;
  }
  return shown;
}

}  // namespace corvane::ui
