#pragma once
// The settings window "Corvane Settings": built once, 820 x 620 (at least 700 x 520), centred the
// first time it opens, only hidden when closed, so the next opening shows the same page and form.
// It stays inside the work area of its screen (or the part of it its WorkAreaFit keeps it in,
// beside the desktop duck): on a shorter or narrower one it opens smaller (its page scrolls),
// never above the work area's top. Escape and Ctrl+W close it (while the tour
// covers it, Escape is the tour's and closes only the tour).

#include <QWidget>

#include "app/settings/SettingsView.hpp"

namespace corvane::ui {
class WorkAreaFit;
}

namespace corvane::settings {

class SettingsWindow : public QWidget {
 public:
  static constexpr QSize openingSize{820, 620};
  static constexpr QSize leastSize{700, 520};

  // Takes the view as its content.
  explicit SettingsWindow(SettingsView* view);
  SettingsView* view() const { return view_; }
  // Shows the window in front, as the key window.
  void open();

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  SettingsView* view_;
  ui::WorkAreaFit* fit_;
  bool placed_ = false;
};

}  // namespace corvane::settings
