#pragma once
// The settings window "Corvane Settings": built once, 820 x 620 (at least 700 x 520), centred the
// first time it opens, only hidden when closed, so the next opening shows the same page and form.

#include <QWidget>

#include "app/settings/SettingsView.hpp"

namespace corvane::settings {

class SettingsWindow : public QWidget {
 public:
  // Takes the view as its content.
  explicit SettingsWindow(SettingsView* view);
  SettingsView* view() const { return view_; }
  // Shows the window in front, as the key window.
  void open();

 private:
  SettingsView* view_;
  bool placed_ = false;
};

}  // namespace corvane::settings
