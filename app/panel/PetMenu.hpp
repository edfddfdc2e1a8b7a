#pragma once
// The duck's quick-controls card, 320 wide: a header with the duck, the name and a close button;
// "Read this tab" and stop; the summary level; "Tell me more", "Go to talking tab" and "Catch up"
// (with the number of waiting replies); the auto-read switch; "Settings" and "Hide Quib". Every
// button but the switch closes the card before it acts. In a card lower than its size hint, all
// below the header scrolls. Main thread only.

#include <QAbstractButton>
#include <QLabel>
#include <QScrollArea>
#include <QWidget>
#include <functional>
#include <optional>

#include "app/core/Model.hpp"
#include "app/ui/Animation.hpp"
#include "app/ui/Controls.hpp"
#include "app/ui/LevelPicker.hpp"
#include "app/ui/Look.hpp"

namespace corvane::panel {

// The row style of the card: the label on a rounded rectangle (radius 8) of ink at 0.14 opacity
// while pressed, 0.07 under the pointer, none otherwise; shrunk to 0.98 while pressed. The label
// is drawn by `paintLabel` into the row's rectangle.
class PetMenuRow : public QAbstractButton {
 public:
  using LabelPainter = std::function<void(QPainter&, const QRectF&)>;
  PetMenuRow(ui::Look look, QSize size, LabelPainter paintLabel, QWidget* parent = nullptr);
  QSize sizeHint() const override { return size_; }
  bool hover() const { return hover_; }
  // The ink fill's opacity and the label's scale now.
  double fillOpacity() const;
  double pressScale() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  ui::Look look_;
  QSize size_;
  LabelPainter paintLabel_;
  bool hover_ = false;
  ui::AnimatedValue hoverFill_{0};
  ui::AnimatedValue press_{0};
  ui::FrameTicker ticker_;
};

// What "Settings" does after closing the card: close the panel and the menu and bring the
// settings window forward.
struct PetMenuActions {
  std::function<void()> dismiss;
  std::function<void()> openSettings;
};

class PetMenu : public QWidget {
 public:
  static constexpr int cardWidth = 320;

  // `previewNight` forces the night (true) or day (false) look; none follows the model's
  // "panelLook" with the desktop's colours.
  PetMenu(app::Model& m, PetMenuActions actions, std::optional<bool> previewNight = std::nullopt,
          QWidget* parent = nullptr);

  bool night() const { return look_.night; }
  // The summary level's hint for a mode.
  static QString levelHint(const QString& mode);

  QAbstractButton* closeButton() const { return close_; }
  QAbstractButton* readButton() const { return read_; }
  QAbstractButton* stopButton() const { return stop_; }
  ui::LevelPicker* levelPicker() const { return levels_; }
  // "Tell me more", "Go to talking tab", "Catch up".
  QAbstractButton* commandRow(int index) const { return rows_[index]; }
  QAbstractButton* autoSwitch() const { return auto_; }
  QAbstractButton* settingsButton() const { return settings_; }
  QAbstractButton* hideButton() const { return hide_; }
  QLabel* title() const { return title_; }
  QWidget* header() const { return header_; }
  // All below the header.
  QScrollArea* body() const { return body_; }
  // The whole card: the header over the whole body.
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QAbstractButton* commandButton(const QString& title, const QString& icon, const QString& cmd, int count);
  void act(std::function<void()> then);

  app::Model& m_;
  PetMenuActions actions_;
  ui::Look look_;
  QWidget* header_ = nullptr;
  QScrollArea* body_ = nullptr;
  QLabel* title_ = nullptr;
  QAbstractButton* close_ = nullptr;
  QAbstractButton* read_ = nullptr;
  QAbstractButton* stop_ = nullptr;
  ui::LevelPicker* levels_ = nullptr;
  QAbstractButton* rows_[3] = {};
  QAbstractButton* auto_ = nullptr;
  QAbstractButton* settings_ = nullptr;
  QAbstractButton* hide_ = nullptr;
};

}  // namespace corvane::panel
