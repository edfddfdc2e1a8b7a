#pragma once
// The desktop's side of the model on Linux: presence (X11 idle time, the session's screen saver
// lock), microphone use (the sound server), system facts (opening at login), the sleep notice of
// logind, reading the selected text, and the session-bus service that reads a given text.

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "app/core/Providers.hpp"

namespace platform::desktop {
class ActiveWindowWatch;
}

namespace corvane::app {

class Commands;

std::shared_ptr<PresenceProvider> desktopPresence();
std::shared_ptr<MicrophoneProvider> desktopMicrophone();
std::shared_ptr<SystemFacts> desktopSystemFacts();

// Calls `sleeping` when logind announces that the machine goes to sleep (system bus), and when the
// session's screen saver comes on (the displays go dark); nothing where neither exists.
class SleepWatch : public QObject {
  Q_OBJECT
 public:
  explicit SleepWatch(std::function<void()> sleeping, QObject* parent = nullptr);

 private Q_SLOTS:
  void prepareForSleep(bool start);
  void screenSaverActive(bool active);

 private:
  std::function<void()> sleeping_;
};

// Whether a text has anything to say: a character that is neither white space nor a control or
// format character (a text of only those counts as empty, as a blank one does).
bool hasSpokenText(const QString& text);

// The read-selection command: the PRIMARY selection, when it has anything to say, is sent to
// `read-text` as it is (the script cuts a text longer than one reading). Otherwise `alert` (the
// system's beep). Nothing is ever typed into the
// application (a copy keystroke would interrupt an agent in a terminal).
void readSelected(ScriptRunner& runner, const std::function<void()>& alert);

// The session-bus service "com.morvessa.corvane", object "/com/morvessa/corvane", interface
// "com.morvessa.corvane.Services": ReadSelection(s text) speaks the text (one with nothing to
// say, see hasSpokenText, does nothing), ReadSelected() runs the read-selection command, Open(as arguments) takes the launch
// switches of a later start of the app (which leaves at once, the instance being taken).
class SelectionService : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "com.morvessa.corvane.Services")
 public:
  SelectionService(ScriptRunner& runner, std::function<void()> alert, QObject* parent = nullptr);
  // Registers the name and the object; false when there is no session bus or the name is taken.
  bool publish();
  // What Open does with the switches; without it Open does nothing.
  void onOpen(std::function<void(const QStringList& arguments)> open) { open_ = std::move(open); }

 public Q_SLOTS:
  void ReadSelection(const QString& text);
  void ReadSelected();
  void Open(const QStringList& arguments);

 private:
  ScriptRunner& runner_;
  std::function<void()> alert_;
  std::function<void(const QStringList&)> open_;
};

// Hands launch switches to the instance that holds the service on the session bus; false when
// none took them within a few seconds.
bool openInRunningInstance(const QStringList& arguments);

// What a shortcut does: "grind" flips grind mode, "selected" reads the selection, every other
// command runs its own word; a command the tour takes first (`tourTakes` true) does nothing more.
std::function<void(const QString& cmd)> hotkeyAction(Commands& commands, ScriptRunner& runner, std::function<void()> alert,
                                                     std::function<bool(const QString& cmd)> tourTakes = {});

// Keeps FrontApp at the window class of the last active window of another application (never
// cleared; windows of this process and windows without a class leave it as it is).
class FrontAppTracker {
 public:
  // `context` receives the updates (the main thread's object).
  explicit FrontAppTracker(QObject* context);
  ~FrontAppTracker();
  bool available() const { return watch_ != nullptr; }

 private:
  std::unique_ptr<platform::desktop::ActiveWindowWatch> watch_;
};

inline constexpr const char* serviceName = "com.morvessa.corvane";
inline constexpr const char* servicePath = "/com/morvessa/corvane";

}  // namespace corvane::app
