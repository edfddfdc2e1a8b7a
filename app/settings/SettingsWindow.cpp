#include "app/settings/SettingsWindow.hpp"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QKeySequence>

#include "app/ui/WorkArea.hpp"

namespace corvane::settings {

SettingsWindow::SettingsWindow(SettingsView* view) : QWidget(nullptr, Qt::Window), view_(view) {
  setWindowTitle(QStringLiteral("Corvane Settings"));
  fit_ = new ui::WorkAreaFit(*this, leastSize);
  resize(openingSize);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(view_);
}

void SettingsWindow::open() {
  if (!placed_) {
    placed_ = true;
    const QMargins frame = fit_->frame();
    if (const auto area = fit_->area(frame)) setGeometry(ui::centredInWorkArea(openingSize, *area, frame));
  }
  show();
  if (isMinimized()) showNormal();
  // A window opened again is kept inside the work area as well (the screens may have changed).
  fit_->fit();
  raise();
  activateWindow();
}

void SettingsWindow::keyPressEvent(QKeyEvent* event) {
  // Keys that nothing in the window took (the tour takes its own Escape first).
  const bool escape = event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier;
  if (escape || event->matches(QKeySequence::Close)) {
    close();
    return;
  }
  QWidget::keyPressEvent(event);
}

}  // namespace corvane::settings
