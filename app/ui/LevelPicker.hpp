#pragma once
// The summary level control. `LevelSwitch` is the pond look's segmented control: pill-shaped
// options in an outlined capsule, with a filled highlight that springs to the chosen one.
// `LevelPicker` is the titled "How much you hear" control: the four levels and the grind switch,
// and, while grind mode is on, a single orange notice in place of the levels that turns it off.

#include <QLabel>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "app/ui/Animation.hpp"
#include "app/ui/Controls.hpp"
#include "app/ui/Look.hpp"

namespace corvane::app {
class Model;
}

namespace corvane::ui {

// (identifier, label) pairs, shown left to right.
using Options = std::vector<std::pair<QString, QString>>;

// The summary levels of the app's shared table, as switch options.
const Options& levelOptions();

class LevelSwitch : public QWidget {
 public:
  LevelSwitch(Options options, QString selected, Look look, std::function<void(const QString&)> pick,
              QWidget* parent = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  void setSelected(const QString& selected);
  const QString& selected() const { return selected_; }
  // The option buttons, left to right.
  const std::vector<PressButton*>& buttons() const { return buttons_; }
  // The highlight's rectangle now; empty while no option is chosen.
  QRectF highlight() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void layOut();
  QRectF optionRect(std::size_t index) const;
  std::optional<std::size_t> chosenIndex() const;
  Options options_;
  QString selected_;
  Look look_;
  std::function<void(const QString&)> pick_;
  std::vector<PressButton*> buttons_;
  // Where the highlight stands, in options from the left (fractional while it slides).
  AnimatedValue position_{0};
  bool placed_ = false;
  FrameTicker ticker_;
};

// How the grind notice lays out its text in a notice `width` points wide: on one line, shrunk to
// 0.85 of its size at most, where it fits; else at 0.85 on as many lines as it needs, broken between
// words, so that no word (such as the shortcut it names) is cut off.
struct NoticeLines {
  QStringList lines;
  double scale = 1;
};
NoticeLines grindNoticeLines(const QString& text, double width);

class LevelPicker : public QWidget {
 public:
  LevelPicker(Look look, std::optional<QString> hint = std::nullopt, QWidget* parent = nullptr);
  // The same over another model (tests and previews).
  LevelPicker(app::Model& m, Look look, std::optional<QString> hint = std::nullopt, QWidget* parent = nullptr);

  PondToggle* grindToggle() const { return toggle_; }
  LevelSwitch* levels() const { return switch_; }
  QLabel* hintLabel() const { return hint_; }
  // The orange notice shown while grind mode is on.
  QAbstractButton* grindNotice() const { return notice_; }
  QLabel* flame() const { return flame_; }
  QLabel* grindLabel() const { return grindLabel_; }

 private:
  void refresh();
  app::Model& m_;
  Look look_;
  PondToggle* toggle_;
  LevelSwitch* switch_;
  QLabel* hint_ = nullptr;
  QAbstractButton* notice_;
  QLabel* flame_;
  QLabel* grindLabel_;
};

}  // namespace corvane::ui
