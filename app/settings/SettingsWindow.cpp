#include "app/settings/SettingsWindow.hpp"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QScreen>

namespace corvane::settings {

SettingsWindow::SettingsWindow(SettingsView* view) : QWidget(nullptr, Qt::Window), view_(view) {
  setWindowTitle(QStringLiteral("Corvane Settings"));
  setMinimumSize(700, 520);
  resize(820, 620);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(view_);
}

void SettingsWindow::open() {
  if (!placed_) {
    placed_ = true;
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
      const QRect area = screen->availableGeometry();
      move(area.center() - QPoint(width() / 2, height() / 2));
    }
  }
  show();
  if (isMinimized()) showNormal();
  raise();
  activateWindow();
}

}  // namespace corvane::settings
