#include "app/core/Desktop.hpp"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusReply>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>

#include "app/core/Commands.hpp"
#include "app/core/HookScript.hpp"
#include "platform/desktop/ActiveWindow.hpp"
#include "platform/desktop/IdleTime.hpp"
#include "platform/desktop/LoginItem.hpp"
#include "platform/desktop/Microphone.hpp"
#include "platform/desktop/Selection.hpp"

namespace corvane::app {

namespace {

class DesktopPresence final : public PresenceProvider {
 public:
  double idleSeconds() override {
    // The server measures the idle time after the question is sent: from then on it can grow by
    // no more than the time passed.
    const auto asked = std::chrono::steady_clock::now();
    const std::optional<double> idle = platform::desktop::userIdleSeconds();
    // Without an answer nothing is known: the next poll asks again.
    lastAnswer_ = idle ? std::optional<Answer>(Answer{*idle, asked}) : std::nullopt;
    return idle.value_or(0.0);
  }

  // The X server is asked only when the last answer no longer rules the threshold out: the poll
  // then asks about once per threshold while the user is at work, instead of four times a second.
  bool idleSurelyUnder(double seconds) override {
    if (!lastAnswer_) return false;
    const double passed = std::chrono::duration<double>(std::chrono::steady_clock::now() - lastAnswer_->asked).count();
    return lastAnswer_->idle + passed < seconds;
  }

  // The session's screen saver (freedesktop interface, as GNOME, KDE and light-locker offer it).
  // A session without one is never locked; its absence is remembered for a while, so the poll does
  // not ask the bus four times a second.
  bool screenLocked() override {
    const auto now = std::chrono::steady_clock::now();
    if (now < askAgainAt_) return false;
    QDBusInterface saver(QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("/org/freedesktop/ScreenSaver"),
                         QStringLiteral("org.freedesktop.ScreenSaver"), QDBusConnection::sessionBus());
    saver.setTimeout(250);
    const QDBusReply<bool> active = saver.call(QStringLiteral("GetActive"));
    if (!active.isValid()) {
      askAgainAt_ = now + std::chrono::seconds(30);
      return false;
    }
    return active.value();
  }

 private:
  struct Answer {
    double idle;
    std::chrono::steady_clock::time_point asked;
  };
  std::optional<Answer> lastAnswer_;
  std::chrono::steady_clock::time_point askAgainAt_{};
};

class DesktopMicrophone final : public MicrophoneProvider {
 public:
  bool inUse() override {
    std::lock_guard lock(mutex_);
    return watch_.inUse();
  }

 private:
  std::mutex mutex_;
  platform::desktop::MicrophoneWatch watch_;
};

class DesktopSystemFacts final : public SystemFacts {
 public:
  // X11 lets every client read the selection: there is no permission to ask for.
  bool accessibilityTrusted() override { return true; }
  bool loginItemEnabled() override { return platform::desktop::loginItemEnabled(); }
  // The clipboard route of the read-selection command is not taken on Linux (it would need a
  // copy keystroke), so clipboard changes need no watching.
  void watchClipboard() override {}
};

}  // namespace

std::shared_ptr<PresenceProvider> desktopPresence() { return std::make_shared<DesktopPresence>(); }
std::shared_ptr<MicrophoneProvider> desktopMicrophone() { return std::make_shared<DesktopMicrophone>(); }
std::shared_ptr<SystemFacts> desktopSystemFacts() { return std::make_shared<DesktopSystemFacts>(); }

SleepWatch::SleepWatch(std::function<void()> sleeping, QObject* parent) : QObject(parent), sleeping_(std::move(sleeping)) {
  QDBusConnection::systemBus().connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                                       QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), this,
                                       SLOT(prepareForSleep(bool)));
  QDBusConnection::sessionBus().connect(QString(), QStringLiteral("/org/freedesktop/ScreenSaver"),
                                        QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("ActiveChanged"), this,
                                        SLOT(screenSaverActive(bool)));
}

void SleepWatch::screenSaverActive(bool active) {
  if (active && sleeping_) sleeping_();
}

void SleepWatch::prepareForSleep(bool start) {
  if (start && sleeping_) sleeping_();
}

bool hasSpokenText(const QString& text) {
  return std::any_of(text.cbegin(), text.cend(), [](QChar c) {
    const QChar::Category category = c.category();
    return !c.isSpace() && category != QChar::Other_Control && category != QChar::Other_Format;
  });
}

void readSelected(ScriptRunner& runner, const std::function<void()>& alert) {
  const std::optional<std::string> selection = platform::desktop::primarySelectionText();
  const QString text = selection ? QString::fromUtf8(selection->data(), static_cast<qsizetype>(selection->size())) : QString();
  if (hasSpokenText(text)) {
    runner.run({QStringLiteral("read-text")}, text);
    return;
  }
  if (alert) alert();
}

SelectionService::SelectionService(ScriptRunner& runner, std::function<void()> alert, QObject* parent)
    : QObject(parent), runner_(runner), alert_(std::move(alert)) {}

bool SelectionService::publish() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return false;
  if (!bus.registerObject(QString::fromLatin1(servicePath), this, QDBusConnection::ExportAllSlots)) return false;
  return bus.registerService(QString::fromLatin1(serviceName));
}

void SelectionService::ReadSelection(const QString& text) {
  if (!hasSpokenText(text)) return;
  runner_.run({QStringLiteral("read-text")}, text);
}

void SelectionService::ReadSelected() { readSelected(runner_, alert_); }

void SelectionService::Open(const QStringList& arguments) {
  if (open_) open_(arguments);
}

bool openInRunningInstance(const QStringList& arguments) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return false;
  QDBusInterface service(QString::fromLatin1(serviceName), QString::fromLatin1(servicePath),
                         QStringLiteral("com.morvessa.corvane.Services"), bus);
  service.setTimeout(5000);
  return service.call(QStringLiteral("Open"), arguments).type() == QDBusMessage::ReplyMessage;
}

std::function<void(const QString&)> hotkeyAction(Commands& commands, ScriptRunner& runner, std::function<void()> alert,
                                                 std::function<bool(const QString&)> tourTakes) {
  return [&commands, &runner, alert = std::move(alert), tourTakes = std::move(tourTakes)](const QString& cmd) {
    if (tourTakes && tourTakes(cmd)) return;
    if (cmd == QLatin1String("grind")) {
      commands.toggleGrind();
    } else if (cmd == QLatin1String("selected")) {
      readSelected(runner, alert);
    } else {
      commands.hotkey(cmd);
    }
  };
}

FrontAppTracker::FrontAppTracker(QObject* context) {
  const int self = static_cast<int>(::getpid());
  try {
    watch_ = std::make_unique<platform::desktop::ActiveWindowWatch>([context, self](const platform::desktop::ActiveApplication& app) {
      if (app.windowClass.empty() || app.pid == self) return;
      const QString identifier = QString::fromStdString(app.windowClass);
      QMetaObject::invokeMethod(context, [identifier] { FrontApp::set(identifier); }, Qt::QueuedConnection);
    });
  } catch (const std::runtime_error&) {
    watch_.reset();  // no display: the front application stays unknown
  }
}

FrontAppTracker::~FrontAppTracker() = default;

}  // namespace corvane::app
