#pragma once
// The desktop duck's window content: the duck view, and what the pointer does to it. A click
// quacks at once and reads the current tab once the double-click interval has passed; a double
// click jumps to the talking tab instead; a press that moves more than 3 points drags the window
// and, when released, stores where it was left under the user default "petOrigin"; a right click
// drops a waiting read and opens the quick-controls menu at the pointer. Positions are screen
// coordinates of Qt (origin at the top left, y downwards). Main thread only.

#include <QPoint>
#include <QPointF>
#include <QSettings>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <functional>

#include "app/panel/PetView.hpp"

namespace corvane::panel {

// A point in the text form "{x, y}" that "petOrigin" holds.
QString pointText(QPointF point);
// The point of such a text; numbers that are missing or unreadable count as 0.
QPointF pointFromText(const QString& text);

inline constexpr double dragThreshold = 3;

class PetHost : public QWidget {
 public:
  // `defaults` (may be null) receives "petOrigin"; `openMenu` closes the drop-down panel and
  // opens the duck's menu at a screen point.
  PetHost(PetView* view, QSettings* defaults, std::function<void(QPoint)> openMenu,
          QWidget* parent = nullptr);

  PetView* view() const { return view_; }

  // The gestures, from the pointer events (also driven directly by tests). `clickCount` is 1 for
  // a press, 2 for the second press of a double click.
  void mouseDown(QPoint global, int clickCount);
  void mouseDragged(QPoint global);
  void mouseUp(int clickCount);
  void rightMouseDown(QPoint global);

  bool moved() const { return moved_; }
  bool clickPending() const { return pendingClick_.isActive(); }
  QPoint downAt() const { return downAt_; }
  QPoint startOrigin() const { return startOrigin_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  PetView* view_;
  QSettings* defaults_;
  std::function<void(QPoint)> openMenu_;
  QPoint downAt_;
  QPoint startOrigin_;
  bool moved_ = false;
  bool pressed_ = false;  // a left press on the view is under way
  int pressCount_ = 1;
  QTimer pendingClick_;
};

}  // namespace corvane::panel
