/*
 * Turns mouse events on the pet view into clicks, drags and a menu request, by filtering them
 * before the view sees them. A press records where it began; moves past a threshold make it a drag
 * that moves the window, and the release either saves the new position or counts as a click. A
 * single click reads only after the double-click interval has passed, so that a second press can
 * cancel the read and jump instead.
 */
#include "app/panel/PetHost.hpp"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QStyleHints>
#include <QVBoxLayout>
#include <cstdlib>

#include "app/ui/KitActions.hpp"

namespace corvane::panel {

// 17 significant digits bring any double back unchanged through pointFromText. A whole position
// stays short: "{120, 45}".
QString pointText(QPointF point) {
  return QStringLiteral("{%1, %2}").arg(point.x(), 0, 'g', 17).arg(point.y(), 0, 'g', 17);
}

// Takes the first two numbers found and ignores what stands around them; a missing one stays 0, so
// "{12}" gives (12, 0).
QPointF pointFromText(const QString& text) {
  static const QRegularExpression number(QStringLiteral("[-+]?(?:\\d+\\.?\\d*|\\.\\d+)(?:[eE][-+]?\\d+)?"));
  double values[2] = {0, 0};
  auto match = number.globalMatch(text);
  for (double& value : values) {
    if (!match.hasNext()) break;
    value = match.next().captured().toDouble();
  }
  return QPointF(values[0], values[1]);
}

PetHost::PetHost(PetView* view, QSettings* defaults, std::function<void(QPoint)> openMenu,
                 QWidget* parent)
    : QWidget(parent), view_(view), defaults_(defaults), openMenu_(std::move(openMenu)) {
  setAttribute(Qt::WA_TranslucentBackground);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  view_->setParent(this);
  layout->addWidget(view_);
  view_->installEventFilter(this);
  pendingClick_.setSingleShot(true);
  connect(&pendingClick_, &QTimer::timeout, this, [] { ui::runScript({QStringLiteral("read")}); });
}

void PetHost::mouseDown(QPoint global, int clickCount) {
  downAt_ = global;
  // Global positions are used throughout, since local ones would shift as the window moves under
  // the pointer.
  startOrigin_ = window() != nullptr ? window()->pos() : QPoint();
  moved_ = false;
  pressCount_ = clickCount;
  if (clickCount == 2) {
    pendingClick_.stop();
    ui::runScript({QStringLiteral("jump")});
  }
}

void PetHost::mouseDragged(QPoint global) {
  const QPoint d = global - downAt_;
  // Adds both distances, so a move by (3, -2) counts as 5. Once set, moved_ stays set until the
  // next press, even if the pointer returns to its start.
  if (std::abs(d.x()) + std::abs(d.y()) > dragThreshold) moved_ = true;
  // Measured from the start of the press, so errors do not add up: origin (100, 200) and a move by
  // (20, -5) give (120, 195).
  if (moved_ && window() != nullptr) window()->move(startOrigin_ + d);
}

void PetHost::mouseUp(int clickCount) {
  if (moved_) {
    if (defaults_ && window() != nullptr) {
      defaults_->setValue(QStringLiteral("petOrigin"), pointText(window()->pos()));
      defaults_->sync();
    }
    return;  // a drag never reads or quacks
  }
  // The release that ends a double click stops here, as its press has already run the jump.
  if (clickCount != 1) return;
  ui::playQuack();
  // A read still waiting from an earlier click is cancelled, not left to run beside the new one.
  pendingClick_.start(QGuiApplication::styleHints()->mouseDoubleClickInterval());
}

void PetHost::rightMouseDown(QPoint global) {
  // Keeps a read from an earlier click from starting while the menu is open.
  pendingClick_.stop();
  if (openMenu_) openMenu_(global);
}

bool PetHost::eventFilter(QObject* watched, QEvent* event) {
  if (watched != view_) return QWidget::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    // Qt sends this in place of the second press, so both go through the same path with a
    // different count.
    case QEvent::MouseButtonDblClick: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      const QPoint global = mouse->globalPosition().toPoint();
      if (mouse->button() == Qt::LeftButton) {
        pressed_ = true;
        mouseDown(global, event->type() == QEvent::MouseButtonDblClick ? 2 : 1);
        return true;
      }
      if (mouse->button() == Qt::RightButton) {
        rightMouseDown(global);
        return true;
      }
      break;
    }
    case QEvent::MouseMove: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (pressed_ && (mouse->buttons() & Qt::LeftButton)) {
        mouseDragged(mouse->globalPosition().toPoint());
        return true;
      }
      break;  // hover goes on to the view
    }
    case QEvent::MouseButtonRelease:
      if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        // A release without its press (one that went to a closing pop-up) is no click.
        if (pressed_) {
          pressed_ = false;
          // The release event carries no click count, so the one kept from the press is used.
          mouseUp(pressCount_);
        }
        return true;
      }
      break;
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace corvane::panel
