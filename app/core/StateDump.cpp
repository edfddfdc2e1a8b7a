// corvane-statedump [--home DIR]: prints the app's central model after one configuration reload
// as JSON. With --home, DIR is taken as the home folder (its state folder, hook files and user
// defaults at their default places under it). It only reads: no file is created, changed or
// removed, and no hook-script command is run.

#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "corvane/Version.hpp"
#include "app/core/Model.hpp"
#include "app/core/ModelJson.hpp"
#include "platform/core/StandardOutput.hpp"

namespace {

using corvane::app::OnDeviceModelCheck;

// Hands the check's answer to the model, then ends the event loop once the model has taken it.
class AnswerThenQuit final : public OnDeviceModelCheck {
 public:
  explicit AnswerThenQuit(std::shared_ptr<OnDeviceModelCheck> inner) : inner_(std::move(inner)) {}
  void check(std::function<void(QString)> done) override {
    inner_->check([done = std::move(done)](QString word) {
      done(word);
      QMetaObject::invokeMethod(QCoreApplication::instance(), [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    });
  }

 private:
  std::shared_ptr<OnDeviceModelCheck> inner_;
};

constexpr const char* kUsage =
    "usage: corvane-statedump [--home DIR]\n"
    "Prints the app's model of the state folder after one reload, as JSON.\n"
    "  --home DIR  read the state of the home folder DIR\n"
    "  -h, --help  print this and exit; --version prints the version\n";

int usage(const char* unknown) {
  if (unknown != nullptr) std::fprintf(stderr, "corvane-statedump: unknown option %s\n", unknown);
  std::fputs(kUsage, stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return platform::standardOutputWritten("corvane-statedump") ? 0 : 1;
    }
    if (arg == "--version") {
      std::fputs(corvane::versionLine("corvane-statedump").c_str(), stdout);
      return platform::standardOutputWritten("corvane-statedump") ? 0 : 1;
    }
    if (arg == "--home" && i + 1 < argc && argv[i + 1][0] != '\0') {
      ::setenv("HOME", argv[++i], 1);
      for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) ::unsetenv(name);
    } else {
      return usage(arg == "--home" ? nullptr : argv[i]);
    }
  }
  QCoreApplication app(argc, argv);

  corvane::app::ModelOptions options = corvane::app::ModelOptions::forUser();
  options.live = false;
  options.providers.serverProbe.reset();
  options.providers.runner.reset();  // inspecting only: no script runs
  options.providers.onDeviceCheck = std::make_shared<AnswerThenQuit>(options.providers.onDeviceCheck);
  corvane::app::Model model(std::move(options));
  // The reload started the on-device check; wait for its answer (bounded) so the dump shows it.
  QTimer::singleShot(std::chrono::seconds(40), &app, [] { QCoreApplication::quit(); });
  QCoreApplication::exec();

  const std::string json = corvane::app::modelJson(model) + "\n";
  std::fwrite(json.data(), 1, json.size(), stdout);
  return platform::standardOutputWritten("corvane-statedump") ? 0 : 1;
}
