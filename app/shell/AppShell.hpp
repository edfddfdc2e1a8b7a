#pragma once
// The app's top-level windows and what opens and closes them: the tray item (a StatusNotifierItem
// or XEmbed icon through Qt; where the desktop has no tray, a small button window at the top right
// of the screen, a dock that keeps its strip out of the work area),
// the drop-down panel under it, the desktop duck's window with its quick-controls menu, and the
// settings window opened on the first run. The panel's and
// the settings' contents come from their own views through the factories below. Main thread only.
#include <QColor>
#include <QObject>
#include <QPointer>
#include <QSettings>
#include <QString>
#include <QWidget>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/core/Commands.hpp"
#include "app/core/Model.hpp"
#include "app/panel/PetMenuController.hpp"
#include "app/shell/LaunchSwitches.hpp"

class QSystemTrayIcon;
class QToolButton;

namespace corvane::shell {

struct ShellViews {
  // Builds the panel's content inside the given window; without it the panel never opens.
  std::function<QWidget*(QWidget* window)> panel;
  // Brings the settings window to the front; without it opening the settings does nothing more
  // than closing the panel.
  std::function<void()> settings;
};

// True when the user default "setupShown" was not true the first time this was asked in the
// process; later changes of the default do not change the answer.
bool firstRun(QSettings& defaults);

class AppShell : public QObject {
  Q_OBJECT
 public:
  AppShell(app::Model& model, app::Commands& commands, QSettings& defaults, ShellViews views,
           LaunchSwitches switches, QObject* parent = nullptr);
  ~AppShell() override;

  // The tray item, the panel window, the duck, the model subscription, "--preview" and the
  // first-run opening of the settings.
  void start();

  void toggle();
  void show();
  void hide();
  void openSettings();
  void updateIcon();
  // Draws the tray item again in the ink its tray and panel ask for, when that ink changed; done
  // every second while the item is in a tray, and as the panel opens.
  void matchTrayInk();
  // The ink the tray item is drawn in.
  QColor trayItemInk() const { return trayInk_; }
  // The duck's window: 180 x 160, frameless, above other windows, placed at "petOrigin" (else
  // 200 from the right and 20 above the bottom of the primary screen's available area).
  void setUpPet();
  // Shows the duck while the model's showPet is on and it has a place clear of the app's windows
  // in front; hides it (and, while showPet is off, its menu) otherwise.
  void syncPet();
  // Keeps the duck clear of `window` (a top-level window of the app, such as the settings; the
  // panel is kept clear of from the start). A window with a ui::WorkAreaFit is fitted beside the
  // duck's own place where the work area leaves room for its least size there. While the app is in
  // front (one of its windows has the focus), the duck steps aside from each such window that is
  // shown, to the nearest place of the work area that leaves it `panel::duckGap` clear, or out of
  // sight where there is none; it goes back to its own place once the app leaves the front or the
  // windows close. The duck's own place ("petOrigin") is the user's, changed only by a drag.
  // `window` is forgotten when it is deleted; a window given again is kept once.
  void keepDuckClearOf(QWidget& window);
  // The windows the duck keeps clear of now (the panel's among them once started).
  std::vector<QWidget*> duckFronts() const;
  // Where the duck stands aside from, or hides for, the app's windows in front now (done soon after
  // each change of them; tests call it to have it done at once).
  void placeDuck();
  // Closes the panel and opens the duck's menu at a screen point.
  void showPetMenu(QPoint point);

  bool panelVisible() const;
  QWidget* petWindow() const { return pet_.get(); }
  panel::PetMenuController& petMenu() { return *petMenu_; }
  QWidget* panelWindow() const { return window_.get(); }
  // Whether the tray item lives in the desktop's tray (false: the stand-in button window).
  bool inTray() const { return tray_ != nullptr; }
  QWidget* trayStandIn() const { return standIn_.get(); }
  // "Corvane", followed by a blank and the name being spoken while a reply is read aloud.
  QString trayTitle() const;

  // Where the tray item is on the screen; Qt's geometry of the item when the tray tells it, else
  // the stand-in button where the X server shows it now, else the pointer. Tests replace it.
  std::function<QRect()> anchor;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QRect defaultAnchor() const;
  // Sizes the stand-in button to its content, its top-right corner at standInCorner_.
  void fitStandIn();

  app::Model& model_;
  app::Commands& commands_;
  QSettings& defaults_;
  ShellViews views_;
  LaunchSwitches switches_;
  std::unique_ptr<QWidget> window_;
  QWidget* host_ = nullptr;
  std::unique_ptr<QWidget> pet_;
  std::unique_ptr<panel::PetMenuController> petMenu_;
  QSystemTrayIcon* tray_ = nullptr;
  QColor trayInk_;
  std::unique_ptr<QWidget> standIn_;
  QToolButton* standInButton_ = nullptr;
  QPoint standInCorner_;  // the stand-in's top-right corner (just right of its right edge)
  std::vector<QPointer<QWidget>> duckFronts_;  // the windows the duck keeps clear of
  QTimer* duckLook_ = nullptr;                 // a placeDuck() soon, for a burst of changes
  std::optional<QPoint> duckHome_;             // the duck's own place while it stands aside or hides
  std::optional<QPoint> duckAside_;            // where it stands aside
  bool duckAway_ = false;                      // hidden for want of a clear place
  // Counts the panel's openings, so an answer meant for an earlier opening is known as such.
  quint64 opening_ = 0;
};

}  // namespace corvane::shell
