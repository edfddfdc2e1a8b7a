#pragma once
// The settings window's content: the page list on the left, the chosen page on the right, over
// the pond sky, optionally covered by the welcome tour. It owns the state the pages share (the
// page, the Voice & summary step, the cloud model being typed, the feedback form) and rebuilds
// the page from the model whenever something the page shows has changed, keeping the scroll
// position; switching pages scrolls back to the top and drops the keyboard focus.
//
// Every control first sets the model (so the page answers at once) and then runs the hook-script
// sub-command that stores the value; the reload after the run brings back what was really stored.
// Main thread only.

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

#include "app/core/Commands.hpp"
#include "app/core/InstalledCopy.hpp"
#include "app/core/Model.hpp"
#include "app/core/SettingsPage.hpp"
#include "app/core/SharedTables.hpp"
#include "app/core/Updates.hpp"
#include "app/settings/Rows.hpp"
#include "app/settings/ShortcutRecorder.hpp"
#include "app/ui/Look.hpp"

namespace corvane::settings {

// The page's title and the name of its symbol.
QString pageTitle(app::Page page);
QString pageIcon(app::Page page);

// What the window asks of the desktop; tests put fakes in.
struct SettingsServices {
  // Registers (true) or removes (false) the login item; failures are not reported.
  std::function<void(bool on)> setLoginItem;
  // The modal "Uninstall Corvane?" question with `detail` under it; true for "Uninstall".
  std::function<bool(const QString& detail)> confirmUninstall;
  // The copy of Corvane that uninstalling removes (what `make install` listed beside the
  // program), or why there is none to remove.
  std::function<app::InstalledCopyCheck()> installedCopy;
  // Moves one file to the Trash; false when that failed.
  std::function<bool(const QString& path)> trash;
  // Tells the user something went wrong (a modal message).
  std::function<void(const QString& message)> tell;
  std::function<void()> quit;
  // Opens an address (a mail message, a link) with the desktop's program for it; false when no
  // program took it (none is set up for mailto: links, say).
  std::function<bool(const QUrl& address)> open;
  // The hook script's voice table.
  std::function<const std::vector<app::VoiceRow>&()> voices;
  // Whether the desktop is dark ("auto" looks follow it).
  std::function<bool()> desktopDark;
  // Whether the desktop has a system tray for the app's item (ui::desktopHasTray); by default the
  // desktop is asked.
  std::optional<bool> tray;
  // Builds the welcome tour over the window, starting on the screen the launch arguments ask for
  // ("--tour=N"); none: the tour is not offered.
  std::function<QWidget*(Look look, const QStringList& arguments, std::function<void()> close, QWidget* parent)>
      tour;

  // The real desktop's services.
  static SettingsServices forDesktop();
};

// The view state of Part "settings window", in declaration order.
struct SettingsState {
  std::optional<app::Page> page;
  QString step = QStringLiteral("summary");
  QString modelDraft;
  bool otherModel = false;
  QString fbKind = QStringLiteral("bug");
  QString fbText;
  QString fbEmail;
  bool fbDetails = true;
  QString fbDetailsText;
  QString fbState;  // "", "sending", "sent", "kept" (no address to send to) or "failed"
  QString fbKeptIn;  // where the script kept a message it did not send
  bool fbMailUnopened = false;  // "Email it" found no mail program
  bool tour = false;
};

// The first page the launch arguments ask for: the first "--page=" argument whose text (with
// "voices", "summary" and "engine" read as "voice") names a page; else setup on the first run and
// general otherwise.
app::Page firstPage(const QStringList& arguments, bool firstRun);
// "voice" exactly when one argument is "--page=voices", else "summary".
QString firstStep(const QStringList& arguments);
// Whether the tour covers the window at first: the first run, or an argument beginning "--tour".
bool firstTour(const QStringList& arguments, bool firstRun);

// The feedback maker's address for the mail fallback.
inline constexpr const char* feedbackAddress = "feedback@corvane.app";
// The "mailto:" address of a feedback message.
QUrl feedbackMail(const QString& kind, const QString& text, bool details, const QString& detailsText);

// What the "Uninstall Corvane?" question says under it: what goes, and that the settings and
// credits stay where they are: the state folder in use (`stateFolder`) and the app's own settings
// file (`appSettings`: shortcuts, the duck, the looks), each written from "~" when inside `home`.
QString uninstallDetail(const QString& stateFolder, const QString& appSettings, const QString& home);
// A folder as the user reads it: under `home`, written from "~".
QString homeShown(const QString& folder, const QString& home);

class SettingsView : public QWidget {
  Q_OBJECT
 public:
  SettingsView(app::Model& m, app::Commands& commands, app::Updates& up, ShortcutRecorder& recorder,
               SettingsServices services, const QStringList& arguments, bool firstRun, QWidget* parent = nullptr);
  ~SettingsView() override;

  // The window's palette now.
  Look look() const;
  SettingsState& state() { return state_; }
  // The page shown (no page counts as general).
  app::Page page() const { return state_.page.value_or(app::Page::general); }
  void setPage(app::Page page);
  void setStep(const QString& step);
  void setTour(bool shown);
  // What a start with these launch arguments shows when the window is already built (a later start
  // of the program hands its arguments over): a fresh tour starting on the screen they ask for,
  // over the page asked for with it, as at a first start with them.
  void showTourFor(const QStringList& arguments);
  // What a later start of the program with these arguments asks of the window (built now or long
  // ago): the page of a "--page=" argument with its Voice & summary step, as at a first start
  // with them, and the tour of a "--tour" argument over it.
  void askedFor(const QStringList& arguments);

  // What the window does each time it comes on screen: reload, copy the cloud model into the
  // draft, drop the focus, refresh the spending figures.
  void appear();
  // Rebuilds now when anything shown has changed (otherwise the change is picked up at the next
  // turn of the event loop).
  void refresh();

  // The sidebar's page rows, in order, and the parts of the window tests look at.
  const std::vector<ClickArea*>& sidebarRows() const { return sidebarRows_; }
  ClickArea* tourButton() const { return tourButton_; }
  QScrollArea* pageScroll() const { return scroll_; }
  QWidget* pageContent() const { return content_; }
  QWidget* tourView() const { return tourView_; }

  // The pages' actions, also reached by tests.
  void pickWriter(const QString& id);
  void pickProvider(const QString& provider);
  void pickCloudModel(const QString& id);
  void saveCloudModel();
  void pickVoice(const app::VoiceRow& row);
  void sendFeedback();
  void emailFeedback();
  void uninstall();
  QString writerName() const;
  // The key under which a pick of the voice list is stored: the cloud voices' "CX_" key for a
  // Rivaru user speaking another language than English, else the model's voice key.
  QString voiceListKey() const;
  bool summaryBroken() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void scheduleRefresh();
  // Takes a page asked for through the model: the tour closes and that page shows.
  void takePageRequest();
  QString signature() const;
  void rebuild(bool pageChanged);
  QWidget* buildSidebar();
  QWidget* buildPage();
  QWidget* pageBody(app::Page page);
  void leavingPage(app::Page page);
  void unfocus();

  // Pages (each in its own source file).
  QWidget* setupPage();
  QWidget* setupQuality();
  QWidget* agentRow(const QString& name, const QString& id, bool connected, const std::optional<QString>& warn);
  QWidget* languageMenu(const QString& title);
  QWidget* generalPage();
  QWidget* voicePage();
  QWidget* pipeline();
  QWidget* stepButton(const QString& number, const QString& title, const QString& value, const QString& target,
                      bool warn);
  QWidget* summaryStep();
  QWidget* cloudModelSettings();
  QWidget* creditsRow();  // none without a credits balance
  QWidget* keyField(const QString& provider, bool saved);
  // Under the cloud voice's key field: the voice on this computer reads until a key is stored
  // (ui::localVoiceReadsMeanwhile); none when it does not.
  QWidget* localVoiceNote();
  QWidget* voicesStep();
  QWidget* voiceSection();
  QWidget* installRow();
  QWidget* quibPage();
  QWidget* shortcutsPage();
  QWidget* feedbackPage();
  void updateFeedbackControls();
  void loadFeedbackDetails();

  app::Model& m_;
  app::Commands& commands_;
  app::Updates& up_;
  ShortcutRecorder& recorder_;
  SettingsServices services_;
  SettingsState state_;
  QStringList launchArguments_;
  QStringList tourArguments_;  // what the tour now shown started from

  QWidget* sky_ = nullptr;
  QWidget* frame_ = nullptr;  // the sidebar and page, or the tour
  QWidget* tourView_ = nullptr;
  std::vector<ClickArea*> sidebarRows_;
  ClickArea* tourButton_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QWidget* content_ = nullptr;
  QString shown_;  // the signature of what is on screen
  std::optional<app::Page> shownPage_;
  bool refreshQueued_ = false;
  bool shownBefore_ = false;  // the first build happens before the window appears
  bool uninstalling_ = false;
  QPointer<QLineEdit> draftField_;
  QPointer<QPlainTextEdit> fbEditor_;
  QPointer<QAbstractButton> fbSend_;
  QPointer<QWidget> fbOutcome_;
  QPointer<QLabel> fbDetailsLabel_;  // the details row's text, which the app details replace in place
};

}  // namespace corvane::settings
