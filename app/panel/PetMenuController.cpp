#include "app/panel/PetMenuController.hpp"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>
#include <QVBoxLayout>

#include "app/panel/PanelPlacement.hpp"
#include "app/ui/OverlayWindow.hpp"

namespace corvane::panel {

PetMenuController::PetMenuController(app::Model& m, std::function<void()> openSettings, QObject* parent)
    : QObject(parent), m_(m), openSettings_(std::move(openSettings)) {
  // A pop-up takes the pointer and the keyboard while it shows, as menus do on X11: a click
  // anywhere outside it closes it, and a click on another window of the app is passed on there.
  window_ = std::make_unique<QWidget>(nullptr, Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
  window_->setAttribute(Qt::WA_TranslucentBackground);
  window_->setWindowTitle(QStringLiteral("Corvane quick controls"));
  // Without a compositor the window is cut to its rounded card, else its clear corners show black.
  new ui::PaintedCut(*window_, *window_);
  auto* layout = new QVBoxLayout(window_.get());
  layout->setContentsMargins(0, 0, 0, 0);
  window_->installEventFilter(this);
}

PetMenuController::~PetMenuController() {
  if (watching_) qApp->removeEventFilter(this);
}

bool PetMenuController::shown() const { return window_->isVisible(); }

void PetMenuController::show(QPoint point) {
  hide();
  ++showing_;
  m_.reload();
  delete menu_;
  QPointer<PetMenuController> self(this);
  menu_ = new PetMenu(m_,
                      PetMenuActions{[self] {
                                       if (self) self->hide();
                                     },
                                     openSettings_},
                      std::nullopt, window_.get());
  window_->layout()->addWidget(menu_);
  window_->adjustSize();
  std::optional<std::size_t> primary;
  const std::vector<ScreenArea> screens = currentScreens(primary);
  window_->setGeometry(menuFrame(point, screens, primary, window_->sizeHint()));
  window_->show();
  window_->raise();
  window_->activateWindow();
  // Clicks in the app's other windows close the menu too and go on to where they were aimed.
  qApp->installEventFilter(this);
  watching_ = true;
}

void PetMenuController::hide() {
  if (watching_) {
    qApp->removeEventFilter(this);
    watching_ = false;
  }
  if (window_->isVisible()) window_->hide();
}

void PetMenuController::hideLater() {
  QTimer::singleShot(0, this, [this, showing = showing_] {
    if (showing == showing_) hide();
  });
}

bool PetMenuController::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::KeyPress:
      if (watched == window_.get() || (watched->isWidgetType() && static_cast<QWidget*>(watched)->window() == window_.get())) {
        if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape &&
            static_cast<QKeyEvent*>(event)->modifiers() == Qt::NoModifier) {
          hide();
          return true;  // Esc goes no further
        }
      }
      break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
      if (!watched->isWidgetType()) break;
      auto* widget = static_cast<QWidget*>(watched);
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (widget->window() == window_.get()) {
        // While the pop-up holds the pointer, a press anywhere reaches it first. One outside the
        // card closes it and goes on, as a click, to the app's window under the pointer, if any
        // (a click on the duck still acts on the duck); the button's real release is not
        // delivered there once the pop-up's grab has ended.
        const QPoint global = mouse->globalPosition().toPoint();
        if (window_->frameGeometry().contains(global)) break;
        hide();
        QWidget* target = QApplication::widgetAt(global);
        if (target != nullptr && target->window() != window_.get()) {
          QMouseEvent replay(event->type(), QPointF(target->mapFromGlobal(global)), mouse->globalPosition(),
                             mouse->button(), mouse->buttons(), mouse->modifiers());
          QApplication::sendEvent(target, &replay);
          if (target != nullptr) {
            QMouseEvent release(QEvent::MouseButtonRelease, QPointF(target->mapFromGlobal(global)),
                                mouse->globalPosition(), mouse->button(), mouse->buttons() & ~mouse->button(),
                                mouse->modifiers());
            QApplication::sendEvent(target, &release);
          }
        }
        return true;
      }
      // A press on another window of the app (no grab held) closes the card too, deferred, so
      // the press reaches its target first.
      hideLater();
      break;
    }
    case QEvent::Hide:
      // The pop-up closed itself (a click outside it, or it lost the focus).
      if (watched == window_.get()) hideLater();
      break;
    default:
      break;
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace corvane::panel
