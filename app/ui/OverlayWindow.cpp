#include "app/ui/OverlayWindow.hpp"

#include <QEvent>
#include <QGuiApplication>

namespace corvane::ui {
namespace {

bool onX11() { return QGuiApplication::platformName() == QStringLiteral("xcb"); }

class OverlayFilter : public QObject {
 public:
  OverlayFilter(QWidget& window, platform::desktop::OverlayKind kind) : QObject(&window), window_(window), kind_(kind) {}

 protected:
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

}  // namespace

void keepAsOverlay(QWidget& window, platform::desktop::OverlayKind kind) {
  if (!onX11()) return;
  window.installEventFilter(new OverlayFilter(window, kind));
}

bool translucencyShown() { return !onX11() || platform::desktop::compositorRunning(); }

}  // namespace corvane::ui
