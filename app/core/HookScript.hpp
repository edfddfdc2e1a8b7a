#pragma once
// The one place that starts the hook script voice.sh for the app: every setting change, reading,
// download and hook installation is a sub-command of it. Each run gets a thread of its own; the
// caller never waits. After the script has exited, its trimmed standard output goes to the
// optional callback and then, always, the after-run action (the app: the model re-reads its
// state) runs, both on the thread of the runner's context object.

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <string>

#include "app/core/Providers.hpp"

namespace corvane::app {

// A file the app ships beside its program (voice.sh, the duck's sounds): beside the running
// executable, else in the source tree's app/resources seen from a build's bin folder; the path
// beside the executable when neither exists.
std::string appResource(const std::string& file);

// The hook script the app runs: $CORVANE_VOICE_SH when set, else voice.sh beside the running
// executable, else the source tree's app/resources/voice.sh seen from a build's bin folder.
// Computed once.
const std::string& voiceSh();

// The application the user last worked in other than this one (on X11 the window class of the
// last other active window); "" while none is known. Main thread only.
class FrontApp {
 public:
  static QString current();
  static void set(const QString& identifier);
};

struct HookScriptRunnerOptions {
  std::string bash = "/bin/bash";
  std::string script = voiceSh();
  // Receives the completions; they are dropped once it is gone. Default: the application object.
  QObject* context = nullptr;
  // Runs after every run's callback. Default: Model::shared().reload().
  std::function<void()> afterRun;
  // Read on the calling thread at each run. Default: FrontApp::current().
  std::function<QString()> frontApp;
};

class HookScriptRunner final : public ScriptRunner {
 public:
  explicit HookScriptRunner(HookScriptRunnerOptions options = {});

  // `args`: the sub-command and its arguments, one process argument each. `input`: written
  // whole to the script's standard input, then closed (empty input when none). `output`: gets
  // the script's standard output, trimmed of white space at both ends (without it the output
  // goes to the null device). VOICE_APP is set only when the front application is known.
  void run(const QStringList& args, std::optional<QString> input = std::nullopt,
           std::function<void(QString output)> output = {}) override;

 private:
  HookScriptRunnerOptions options_;
};

}  // namespace corvane::app
