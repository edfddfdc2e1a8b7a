#include "app/ui/WorkArea.hpp"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <algorithm>

#include "app/ui/OverlayWindow.hpp"

namespace corvane::ui {

namespace {

// How long after a showing the window manager's framing still counts as part of it (at most: a
// window framed sooner is left alone from then on), and how often the decoration is looked at
// meanwhile.
constexpr qint64 settleMs = 30000;
constexpr int watchMs = 100;
// How long after the framing the manager's moves still count as part of the showing.
constexpr qint64 placedMs = 2000;

QSize room(const QRect& workArea, const QMargins& frame) {
  return {std::max(0, workArea.width() - frame.left() - frame.right()),
          std::max(0, workArea.height() - frame.top() - frame.bottom())};
}

}  // namespace

QSize boundedByWorkArea(QSize wanted, const QRect& workArea, const QMargins& frame) {
  return wanted.boundedTo(room(workArea, frame));
}

QRect fitIntoWorkArea(const QRect& client, const QRect& workArea, const QMargins& frame) {
  const QSize size = boundedByWorkArea(client.size(), workArea, frame);
  int x = client.x(), y = client.y();
  // Right and bottom edges inside first, then the top and left ones, which win.
  x = std::min(x, workArea.x() + workArea.width() - frame.right() - size.width());
  y = std::min(y, workArea.y() + workArea.height() - frame.bottom() - size.height());
  x = std::max(x, workArea.x() + frame.left());
  y = std::max(y, workArea.y() + frame.top());
  return {QPoint(x, y), size};
}

QRect centredInWorkArea(QSize size, const QRect& workArea, const QMargins& frame) {
  const QSize fitted = boundedByWorkArea(size, workArea, frame);
  const int outerWidth = fitted.width() + frame.left() + frame.right();
  const int outerHeight = fitted.height() + frame.top() + frame.bottom();
  return fitIntoWorkArea(QRect(QPoint(workArea.x() + (workArea.width() - outerWidth) / 2 + frame.left(),
                                      workArea.y() + (workArea.height() - outerHeight) / 2 + frame.top()),
                               fitted),
                         workArea, frame);
}

std::optional<QRect> workAreaOf(const QWidget& window) {
  QScreen* screen = window.screen();
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return std::nullopt;
  return lessOwnTopStrips(screen->availableGeometry(), screen);
}

QMargins decorationOf(const QWidget& window) {
  // The platform window's answer now (the widget keeps a copy that a manager framing the window
  // without moving it leaves stale).
  if (const QWindow* handle = window.windowHandle()) return handle->frameMargins();
  return {};
}

WorkAreaFit::WorkAreaFit(QWidget& window, QSize minimum) : QObject(&window), window_(window), minimum_(minimum) {
  setObjectName(QStringLiteral("workAreaFit"));
  window.installEventFilter(this);
  window.setMinimumSize(minimum);
  watch_.setInterval(watchMs);
  connect(&watch_, &QTimer::timeout, this, &WorkAreaFit::settle);
}

WorkAreaFit* WorkAreaFit::of(const QWidget& window) {
  return window.findChild<WorkAreaFit*>(QStringLiteral("workAreaFit"), Qt::FindDirectChildrenOnly);
}

void WorkAreaFit::setMinimum(QSize minimum) {
  minimum_ = minimum;
  fit();
}

std::optional<QRect> WorkAreaFit::area(const QMargins& frame) const {
  const std::optional<QRect> whole = workAreaOf(window_);
  const std::optional<QRect> clear = keptClear_ ? keptClear_() : std::nullopt;
  if (!whole || !clear || !clear->intersects(*whole)) return whole;
  const QRect left(whole->topLeft(), QSize(clear->x() - whole->x(), whole->height()));
  const QRect right(QPoint(clear->x() + clear->width(), whole->y()),
                    QSize(whole->x() + whole->width() - clear->x() - clear->width(), whole->height()));
  const QRect& beside = left.width() >= right.width() ? left : right;
  if (beside.width() - frame.left() - frame.right() < minimum_.width()) return whole;
  return beside;
}

QMargins WorkAreaFit::frame() {
  const QMargins framed = decorationOf(window_);
  if (!framed.isNull()) return framed;
  if (!frameAsked_) {
    frameAsked_ = true;
    frameToCome_ = decorationToCome(window_).value_or(QMargins());
  }
  return frameToCome_;
}

void WorkAreaFit::fit() {
  if (fitting_) return;
  fitting_ = true;
  decoration_ = frame();
  const std::optional<QRect> area = this->area(decoration_);
  const QSize least = area ? boundedByWorkArea(minimum_, *area, decoration_) : minimum_;
  window_.setMinimumSize(least);
  QRect client = window_.geometry();
  client.setSize(client.size().expandedTo(least));
  if (area) client = fitIntoWorkArea(client, *area, decoration_);
  if (client != window_.geometry()) window_.setGeometry(client);
  fitting_ = false;
}

void WorkAreaFit::fitShown() {
  if (window_.isVisible()) fit();
}

void WorkAreaFit::settle() {
  if (!window_.isVisible() || settling_.elapsed() > settleMs) {
    watch_.stop();
    return;
  }
  if (frame() != decoration_) fit();
  // Framed (the decoration is there and the manager has mapped the window: the decoration to come
  // is there before) and fitted to its frame: what moves it from now on is the user, once the
  // manager has had a moment to place the frame (a loaded manager has moved a frame it had just
  // made, by a size the window had before, after the fit to that frame).
  const QWindow* handle = window_.windowHandle();
  if (decorationOf(window_).isNull() || handle == nullptr || !handle->isExposed()) {
    framed_.invalidate();
  } else if (!framed_.isValid()) {
    framed_.start();
  } else if (framed_.elapsed() > placedMs) {
    watch_.stop();
  }
}

bool WorkAreaFit::eventFilter(QObject* watched, QEvent* event) {
  if (watched == &window_) {
    switch (event->type()) {
      case QEvent::Show:
        // Fitted before it is mapped, with the decoration known so far, and again as the window
        // manager frames and places it; and whenever the work area of its screen changes while it
        // shows (a dock or panel that came up just before or after it, such as the app's own
        // stand-in tray button).
        fit();
        if (QScreen* screen = window_.screen())
          connect(screen, &QScreen::availableGeometryChanged, this, &WorkAreaFit::fitShown, Qt::UniqueConnection);
        settling_.start();
        framed_.invalidate();
        watch_.start();
        break;
      case QEvent::Move:
      case QEvent::Resize:
        if (watch_.isActive() && window_.isVisible()) fit();
        break;
      case QEvent::Hide:
        watch_.stop();
        break;
      default:
        break;
    }
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace corvane::ui
