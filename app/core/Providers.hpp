#pragma once
// What the central model asks of the desktop and of other programs, each behind a small
// interface so that the desktop layer can supply the real thing and tests can fake it.
// Completions may be called on any thread; the model hands them to its own thread.

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace corvane::app {

// The user's presence: seconds since the last input event of any kind, and the screen lock.
class PresenceProvider {
 public:
  virtual ~PresenceProvider() = default;
  virtual double idleSeconds() = 0;
  // True when the idle time is known to be under `seconds` now without asking the desktop again
  // (between inputs it grows no faster than the clock, so an earlier answer bounds it); false when
  // only asking can tell.
  virtual bool idleSurelyUnder(double /*seconds*/) { return false; }
  // False when the session says nothing about a lock.
  virtual bool screenLocked() = 0;
};

// Whether any process on the machine is taking audio input; errors count as false.
class MicrophoneProvider {
 public:
  virtual ~MicrophoneProvider() = default;
  virtual bool inUse() = 0;
};

// Facts of the system that the configuration reload mirrors.
class SystemFacts {
 public:
  virtual ~SystemFacts() = default;
  // Whether the app may read other programs' selected text.
  virtual bool accessibilityTrusted() = 0;
  // Whether the app is registered to open at login.
  virtual bool loginItemEnabled() = 0;
  // Notes a change of the clipboard together with the frontmost application (every poll).
  virtual void watchClipboard() = 0;
};

// The liveness probe of the optional larger local voice's server.
class ServerProbe {
 public:
  virtual ~ServerProbe() = default;
  // Starts one probe and returns at once; `done` gets whether it answered 200.
  virtual void probe(std::function<void(bool up)> done) = 0;
};

// The on-device language model's readiness, as `sumwren --check` prints it.
class OnDeviceModelCheck {
 public:
  virtual ~OnDeviceModelCheck() = default;
  // Starts one check and returns at once; `done` gets the trimmed word ("" when nothing came).
  virtual void check(std::function<void(QString word)> done) = 0;
};

// Starts hook-script sub-commands; never blocks and never reports a failure.
class ScriptRunner {
 public:
  virtual ~ScriptRunner() = default;
  virtual void run(const QStringList& args, std::optional<QString> input = std::nullopt,
                   std::function<void(QString output)> output = {}) = 0;
};

struct ModelProviders {
  std::shared_ptr<PresenceProvider> presence;
  std::shared_ptr<MicrophoneProvider> microphone;
  std::shared_ptr<SystemFacts> system;
  std::shared_ptr<ServerProbe> serverProbe;
  std::shared_ptr<OnDeviceModelCheck> onDeviceCheck;
  std::shared_ptr<ScriptRunner> runner;
};

// Until the desktop layer supplies its own: the user counts as present, no microphone is in use,
// reading selected text needs no permission, the app is not a login item and the clipboard is
// not watched.
std::shared_ptr<PresenceProvider> neutralPresence();
std::shared_ptr<MicrophoneProvider> neutralMicrophone();
std::shared_ptr<SystemFacts> neutralSystemFacts();

// `sumwren --check` run as a child process on a worker thread. The program sits next to the
// running executable unless a path is given. A check that has not answered after `timeout`
// seconds is ended and counts as no answer.
std::shared_ptr<OnDeviceModelCheck> sumwrenCheck(std::optional<std::string> program = std::nullopt,
                                                 double timeoutSeconds = 30.0);

// GET http://127.0.0.1:<port>/v1/models with a one-second time-out, on the probe's one worker
// thread; probes asked for while one runs share the answer of the next request. A port that
// refuses the connection is answered "not up" without an HTTP request.
std::shared_ptr<ServerProbe> loopbackProbe(int port = 8890);

}  // namespace corvane::app
