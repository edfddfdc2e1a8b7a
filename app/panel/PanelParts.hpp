#pragma once
// The parts the panel is made of. Each one reads the model and the panel's own state in
// `refresh()` and changes only what differs, so a pointer over a button or a drag in progress is
// never disturbed by the model's frequent updates.

#include <QWidget>
#include <functional>
#include <optional>

#include "app/panel/Panel.hpp"
#include "app/panel/PanelTexts.hpp"
#include "app/panel/PanelWidgets.hpp"
#include "app/ui/Controls.hpp"
#include "app/ui/LevelPicker.hpp"

namespace corvane::panel {

// The product mark, the name, the grind flame and the four round buttons.
class Header : public QWidget {
 public:
  explicit Header(Panel& panel);
  void refresh();
  RoundButton* pageButton() const { return pageButton_; }
  RoundButton* feedbackButton() const { return feedback_; }
  RoundButton* settingsButton() const { return settings_; }
  RoundButton* quitButton() const { return quit_; }
  Symbol* flame() const { return flame_; }

 private:
  Panel& panel_;
  Symbol* flame_;
  RoundButton* pageButton_;
  RoundButton* feedback_;
  RoundButton* settings_;
  RoundButton* quit_;
};

// The hero's big button: an icon, the title, and the shortcut at the far end.
class MainButton : public ui::ChunkyButton {
 public:
  MainButton(Panel& panel, ui::Look look);
  void setFace(const MainButtonFace& face);
  const MainButtonFace& face() const { return face_; }
  // How far the play mark is moved right now (0 to 2, springing with the pointer over it).
  double markShift() const;

 protected:
  void paintLabel(QPainter& painter, const QRectF& face) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void hoverChanged(bool inside);
  Panel& panel_;
  MainButtonFace face_{MainAction::read, QString(), std::nullopt};
  ui::AnimatedValue shift_{0};
  ui::FrameTicker ticker_;
};

// The "out loud." badge beside the talking name.
class OutLoudBadge : public QWidget {
 public:
  explicit OutLoudBadge(QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// What the voice is doing now: the headline, the line under it, the main button and the update
// notice.
class Hero : public QWidget {
 public:
  explicit Hero(Panel& panel);
  void refresh();
  TextBlock* headline() const { return headline_; }
  OutLoudBadge* badge() const { return badge_; }
  TextBlock* secondLine() const { return second_; }
  MainButton* mainButton() const { return button_; }
  QAbstractButton* updateNotice() const { return notice_; }
  TextBlock* updateTitle() const { return noticeTitle_; }

 private:
  Panel& panel_;
  TextBlock* headline_;
  QHBoxLayout* headlineRow_;
  OutLoudBadge* badge_;
  QWidget* tail_;
  TextBlock* second_;
  MainButton* button_;
  RowButton* notice_;
  TextBlock* noticeTitle_;
};

// The reply playing now or played last, with its buttons, and the row of waiting replies.
class PlayedCard : public QWidget {
 public:
  explicit PlayedCard(Panel& panel);
  void refresh();
  TextBlock* emptyText() const { return empty_; }
  QWidget* replyPart() const { return reply_; }
  TextBlock* status() const { return status_; }
  Dot* nowDot() const { return dot_; }
  TextBlock* age() const { return age_; }
  TextBlock* name() const { return name_; }
  TextBlock* gist() const { return gist_; }
  ui::SmallButton* openTab() const { return openTab_; }
  ui::SmallButton* more() const { return more_; }
  ui::SmallButton* again() const { return again_; }
  RowButton* waitingButton() const { return waitingButton_; }
  Symbol* waitingSymbol() const { return waitingSymbol_; }
  TextBlock* waitingCount() const { return waitingCount_; }
  TextBlock* waitingNames() const { return waitingNames_; }
  RowButton* playAll() const { return playAll_; }

 private:
  Panel& panel_;
  TextBlock* empty_;
  QWidget* reply_;
  Dot* dot_;
  TextBlock* status_;
  TextBlock* age_;
  TextBlock* name_;
  TextBlock* gist_;
  ui::SmallButton* openTab_;
  ui::SmallButton* more_;
  ui::SmallButton* again_;
  RowButton* waitingButton_;
  Symbol* waitingSymbol_;
  TextBlock* waitingCount_;
  TextBlock* waitingNames_;
  RowButton* playAll_;
};

// Auto-read, the level picker, the language and the speed and volume sliders.
class QuickCard : public QWidget {
 public:
  explicit QuickCard(Panel& panel);
  void refresh();
  ui::PondToggle* autoToggle() const { return auto_; }
  ui::LevelPicker* levelPicker() const { return picker_; }
  ui::LevelSwitch* languageSwitch() const { return language_; }
  ui::PondSlider* speedSlider() const { return speed_; }
  ui::PondSlider* volumeSlider() const { return volume_; }
  TextBlock* speedLabel() const { return speedLabel_; }
  TextBlock* volumeLabel() const { return volumeLabel_; }

 private:
  void rebuildLanguage();
  Panel& panel_;
  ui::PondToggle* auto_;
  ui::LevelPicker* picker_;
  QVBoxLayout* languageField_;
  ui::LevelSwitch* language_ = nullptr;
  std::vector<std::pair<QString, QString>> languageOptions_;
  ui::PondSlider* speed_;
  ui::PondSlider* volume_;
  TextBlock* speedLabel_;
  TextBlock* volumeLabel_;
};

// The replies page: the title with today's and this week's counts, the card of waiting and
// heard replies and the usage line. The panel owns it and tells it what to show; it knows nothing
// of the panel and reports what the user asks of it through `RepliesPage::Requests`.
class RepliesPage : public QWidget {
 public:
  struct Requests {
    // A heard row was clicked: it opens, or closes when it is the one open.
    std::function<void(const QString& id)> toggleEntry;
    // A copy button was pressed with the spoken text of its row.
    std::function<void(const QString& text)> copy;
  };
  RepliesPage(const app::Model& m, app::Commands& commands, ui::Look look, Requests requests);
  // Shows the model's lists with the heard row `expanded` open (none: all closed).
  void refresh(const std::optional<QString>& expanded);
  TextBlock* stats() const { return stats_; }
  TextBlock* usageLine() const { return usage_; }
  // The card's current content (rebuilt when the lists change).
  QWidget* list() const { return list_; }

 private:
  void rebuildList();
  QWidget* waitingRow(const app::Reply& reply);
  QWidget* historyRow(const app::SpeechEntry& entry, int position);
  QWidget* section(const QString& title);
  const app::Model& m_;
  app::Commands& commands_;
  ui::Look look_;
  Requests requests_;
  TextBlock* stats_;
  TextBlock* usage_;
  QWidget* card_;
  QWidget* list_ = nullptr;
  // What the list shows, to rebuild it only when that changes.
  app::ReplyList shownWaiting_;
  app::History shownHistory_;
  std::optional<QString> shownExpanded_;
  QString shownAges_;
  bool built_ = false;
};

// The panel's divider with space above and below.
QWidget* spacedRule(ui::Look look, int above, int below);
// A card of paper with an ink border (radius 16) holding `content` padded 16.
QWidget* paddedCard(ui::Look look, QWidget* content);

}  // namespace corvane::panel
