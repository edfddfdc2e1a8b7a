#pragma once
// The first-run tour: eight screens shown one at a time inside the settings window, between a top
// bar (product mark, title, Close) and a footer (progress dots, Back, a forward button), above a
// strip of pond in which the duck swims to a new place on every screen (the strip gives way to a
// screen that does not fit whole above it, in a low window). It draws no background:
// the settings window's sky shows through. Esc closes it; Return moves on, and on the last screen
// finishes it (quack, tour and settings window closed, the panel opened 0.35 s later).
// Main thread only.

#include <QAbstractButton>
#include <QMap>
#include <QMargins>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/core/SharedTables.hpp"
#include "app/ui/Animation.hpp"
#include "app/ui/Look.hpp"

namespace corvane::app {
class Model;
}

namespace corvane::tour {

class Confetti;
class TerminalAutomation;
class TourHero;
class TourKeys;
class TourPond;

// What the tour works with; every empty field takes the app's own.
struct TourSetup {
  app::Model* model = nullptr;  // Model::shared()
  TourKeys* keys = nullptr;     // TourKeys::shared()
  // Reduce motion; by default when the app's animations are off (CORVANE_ANIMATIONS=off).
  std::optional<bool> still;
  // Whether the desktop has a system tray for the app's item; without one the app shows a stand-in
  // "Corvane" button, and the tour says that. By default the desktop is asked.
  std::optional<bool> tray;
  // The launch arguments that choose the first screen; by default the program's.
  std::optional<QStringList> arguments;
  // The voice table (`voice.sh voices`).
  std::function<std::vector<app::VoiceRow>()> voices;
  std::shared_ptr<TerminalAutomation> terminals;
  // Runs a terminal check off the main thread; by default on a thread of its own.
  std::function<void(std::function<void()>)> background;
  // Opens the drop-down panel under the tray item (the end of `finish`).
  std::function<void()> showPanel;
  // The writer screen's system checks: the on-device model's platform, and an installed Ollama.
  std::function<bool()> appleOK;
  std::function<bool()> ollamaFound;
  std::function<void(const QUrl&)> openUrl;
  std::function<void()> askAccessibility;
  std::function<void()> resetAccessibility;
};

// The first screen a list of launch arguments asks for: the first "--tour=" followed by a decimal
// integer from 0 to 7; arguments with an empty, non-numeric or out-of-range number are skipped;
// 0 without one.
int startingStep(const QStringList& arguments);

// Where the settings window (its client area `frame`, with `decoration` around it) goes when the
// tour needs 880 x 680: wider and taller as needed, keeping its top edge and horizontal centre;
// then kept inside the work area `visible` (Qt's coordinates), never above its top and never
// larger than it.
QRect tourFrame(QRect frame, std::optional<QRect> visible, QMargins decoration = {});
// Sizes the settings window ("Corvane Settings") for the tour (true) or after it (false), posted
// to the main queue; nothing happens without that window. Its smallest size (880 x 680 with the
// tour, 700 x 520 after it) is bounded by the work area of its screen.
void fitSettingsForTour(bool tour);

class Tour : public QWidget {
 public:
  static constexpr int count = 8;
  static constexpr int permissionsStep = 5;
  static constexpr int keysStep = 6;
  static const std::array<double, 8> quibAt;
  // The duck's bubble per screen (none on screen 0).
  static std::optional<QString> bubbleOf(int step);
  static QString forwardLabel(int step);
  static QString forwardIcon(int step);
  static bool forwardAccent(int step);

  Tour(ui::Look look, std::function<void()> close, TourSetup setup = {}, QWidget* parent = nullptr);
  ~Tour() override;

  int step() const { return step_; }
  bool forward() const { return forward_; }
  const std::optional<double>& party() const { return party_; }
  const QMap<QString, std::int32_t>& terminals() const { return terminals_; }
  bool still() const { return still_; }
  ui::Look look() const { return look_; }
  app::Model& model() const { return m_; }
  TourKeys& keys() const { return keys_; }
  const TourSetup& setup() const { return setup_; }

  void go(int n);
  void finish();
  void closeTour();
  QString mood() const;
  // Whether a reading has a voice: the one that reads (Model::readingEngine), or with `chosen` the
  // engine chosen (the voice screen's status and picks, which are for that engine).
  bool voiceReady(bool chosen = false) const;
  // The bubble the pond shows now ("♪ ♪" on screens 1-7 while a reply is audible).
  std::optional<QString> bubble() const;
  // Asks every running tour terminal for its automation status off the main thread; the table
  // replaces `terminals` on the main thread.
  void checkTerminals(bool ask);
  // Whether a supported terminal runs now (asked on every redraw of the permissions screen).
  std::vector<QString> runningTerminals() const;

  // The parts, for the window and for tests.
  QWidget* screen() const { return screen_; }
  TourPond* pond() const { return pond_; }
  Confetti* confetti() const { return confetti_; }
  TourHero* hero() const { return hero_; }
  QAbstractButton* closeButton() const { return close_; }
  QAbstractButton* backButton() const { return back_; }
  QAbstractButton* forwardButton() const { return next_; }
  const std::vector<QAbstractButton*>& dots() const { return dots_; }
  // Where the screen stands now, from its resting place (the slide of a change of screen).
  double screenOffset() const;
  // The screen that is sliding out after a change of screen (none once it is gone), and where it
  // stands now.
  QWidget* leavingScreen() const { return leaving_; }
  double leavingOffset() const;

  // Rebuilds the current screen when what it shows has changed (the model, the practice keys,
  // the terminal checks), and the pond's mood and bubble.
  void refresh();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Esc closes, Return moves on (or finishes); false for every other key.
  bool takeKey(QKeyEvent* event);
  QWidget* buildTopBar();
  QWidget* buildFooter();
  // The forward button of the current screen (its label, symbol and accent).
  QAbstractButton* makeForward(QWidget* parent);
  void updateFooter();
  void stepChanged();
  void showScreen(bool slide);
  void placeOverlays();
  // Compact bars in a low window, narrow page margins in a narrow one (as the window's size is).
  void fitFrame();
  // The height the current screen needs to show whole at the tour's width.
  int screenNeed() const;
  void placeScreen();
  void startParty();
  QWidget* buildScreen(int step);
  QString signature(int step) const;
  void scheduleRefresh();

  // The screens (TourScreens.cpp).
  QWidget* hello();
  QWidget* how();
  QWidget* voice();
  QWidget* writer();
  QWidget* agents();
  QWidget* permissions();
  QWidget* practice();
  QWidget* finale();
  QWidget* languageMenu();
  QWidget* voiceStatus();
  QWidget* voicePicker();
  QWidget* agent(const QString& id, const QString& name, const QString& icon, bool connected,
                 const std::optional<QString>& warning);
  QWidget* terminalStatus();
  QWidget* accessibilityStatus();

  app::Model& m_;
  TourKeys& keys_;
  TourSetup setup_;
  bool still_;
  ui::Look look_;
  std::function<void()> close_action_;
  int step_;
  bool forward_ = true;
  std::optional<double> party_;
  QMap<QString, std::int32_t> terminals_;
  bool shown_ = false;
  QPointer<QWidget> keyWindow_;  // the window whose unfocused keys the tour takes while shown

  QWidget* screenArea_ = nullptr;
  QWidget* screen_ = nullptr;
  QWidget* leaving_ = nullptr;
  ui::AnimatedValue leave_{0};
  QString screenSignature_;
  TourHero* hero_ = nullptr;
  TourPond* pond_ = nullptr;
  Confetti* confetti_ = nullptr;
  QAbstractButton* close_ = nullptr;
  QWidget* topBar_ = nullptr;
  QWidget* logo_ = nullptr;
  QWidget* footer_ = nullptr;
  bool compact_ = false;  // the bars as fitFrame made them last
  bool narrow_ = false;   // the page margins as fitFrame made them last
  QAbstractButton* back_ = nullptr;
  QAbstractButton* next_ = nullptr;
  QWidget* dotRow_ = nullptr;
  std::vector<QAbstractButton*> dots_;
  ui::AnimatedValue slide_{0};
  ui::AnimatedValue dotSpring_{0};
  QTimer slideTimer_;
  bool refreshQueued_ = false;
};

}  // namespace corvane::tour
