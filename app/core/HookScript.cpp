/*
 * Packs each script run into a request on the calling thread, hands it to a detached thread that
 * waits for the process, and posts the result to the context object's event loop. The thread works
 * only on values moved or copied into it, so the runner itself may be destroyed while a script
 * runs. Runs are not ordered: two started in a row may overlap and finish in either order.
 */
#include "app/core/HookScript.hpp"

#include <QCoreApplication>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "app/core/Model.hpp"
#include "app/core/ScriptProcess.hpp"

namespace corvane::app {

namespace {

namespace fs = std::filesystem;

std::string findVoiceSh() {
  const char* chosen = std::getenv("CORVANE_VOICE_SH");
  if (chosen && *chosen) return chosen;
  return appResource("voice.sh");
}

QString& frontAppValue() {
  static QString value;
  return value;
}

}  // namespace

// From /src/build/bin/app the second candidate for voice.sh is /src/app/resources/voice.sh, three
// parents up from the program. If the link cannot be read, the bare name is returned and resolves
// against the working directory.
std::string appResource(const std::string& file) {
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error) return file;
  const fs::path beside = self.parent_path() / file;
  if (fs::exists(beside, error)) return beside.string();
  // A build's bin folder sits two levels under the source tree.
  const fs::path sources = self.parent_path().parent_path().parent_path() / "app/resources" / file;
  if (fs::exists(sources, error)) return sources.lexically_normal().string();
  return beside.string();
}

const std::string& voiceSh() {
  static const std::string path = findVoiceSh();
  return path;
}

QString FrontApp::current() { return frontAppValue(); }
void FrontApp::set(const QString& identifier) { frontAppValue() = identifier; }

HookScriptRunner::HookScriptRunner(HookScriptRunnerOptions options) : options_(std::move(options)) {
  ignoreBrokenPipes();
  // Without an application object this stays null, and run() then drops both completions.
  if (!options_.context) options_.context = QCoreApplication::instance();
  if (!options_.afterRun) options_.afterRun = [] { Model::shared().reload(); };
  if (!options_.frontApp) options_.frontApp = [] { return FrontApp::current(); };
}

void HookScriptRunner::run(const QStringList& args, std::optional<QString> input,
                           std::function<void(QString output)> output) {
  ScriptProcessRequest request;
  request.argv = {options_.bash, options_.script};
  for (const QString& arg : args) request.argv.push_back(arg.toStdString());
  // The front application of this moment, even if another one comes to the front before the
  // script starts.
  const QString frontApp = options_.frontApp();
  if (!frontApp.isEmpty()) request.environment = environmentWithVoiceApp(frontApp.toStdString());
  request.input = input ? input->toUtf8() : QByteArray();
  // Has to be read before `output` is moved into the thread below, since a moved-from function may
  // be empty.
  request.captureOutput = static_cast<bool>(output);

  std::thread([request = std::move(request), output = std::move(output), context = options_.context,
               afterRun = options_.afterRun] {
    const ScriptProcessResult result = runScriptProcess(request);
    const QString text = QString::fromUtf8(result.output).trimmed();
    if (!context) return;
    QMetaObject::invokeMethod(
        context,
        [output, afterRun, text] {
          if (output) output(text);
          afterRun();
        },
        Qt::QueuedConnection);
  }).detach();
}

}  // namespace corvane::app
