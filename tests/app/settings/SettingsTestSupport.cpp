#include "tests/app/settings/SettingsTestSupport.hpp"

#include <QFile>
#include <QThread>

#include <filesystem>
#include <thread>

#include "app/core/Hotkeys.hpp"
#include "app/ui/Animation.hpp"

namespace settingstest {

const char* const standInScript = R"SH(
printf '%s\n' "$*" >>"$SETTINGS_LOG"
if [[ $1 == feedback && $2 == details ]]; then
  # With $DETAILS_GATE the details come once that file exists (20 s at most).
  for ((i = 0; i < 2000; i++)); do [[ -z ${DETAILS_GATE-} || -e $DETAILS_GATE ]] && break; sleep 0.01; done
  printf 'Corvane on Linux test (x86_64)\nRivaru voice: installed\nEngine: rivaru\nLanguage: en\n'
  exit 0
fi
if [[ $1 == feedback ]]; then cat >/dev/null; printf '%s' "${FEEDBACK_ANSWER-}"; exit 0; fi
cat >/dev/null
exit 0
)SH";

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

SettingsFixture::SettingsFixture(std::string config, std::string script) {
  kittest::ensureApp();
  ui::setAnimations(false);
  logEnv = std::make_unique<testsupport::ScopedEnv>("SETTINGS_LOG", (dir / "runs.log").c_str());
  std::filesystem::create_directories(dir / "home");
  if (!config.empty()) dir.write("state/config", config);
  defaults = std::make_shared<QSettings>(QString::fromStdString((dir / "defaults.ini").string()), QSettings::IniFormat);

  app::ModelOptions options;
  options.paths.stateDir = (dir / "state").string();
  options.paths.home = (dir / "home").string();
  options.live = false;
  options.defaults = defaults;
  options.isDuckKind = [](const QString&) { return true; };
  options.loadHotkeys = [] { return app::Hotkeys::defaults(); };
  model = std::make_unique<app::Model>(std::move(options));

  app::HookScriptRunnerOptions runnerOptions;
  runnerOptions.script = script.empty() ? dir.write("voice.sh", standInScript).string() : script;
  runnerOptions.context = qApp;
  runnerOptions.afterRun = [this] {
    ++finished;
    model->reload();
  };
  runnerOptions.frontApp = [] { return QString(); };
  runner = std::make_unique<app::HookScriptRunner>(std::move(runnerOptions));
  counting.inner = runner.get();
  commands = std::make_unique<app::Commands>(*model, counting);
  updates = std::make_unique<app::Updates>(defaults, QStringList{});
  recorder = std::make_unique<settings::ShortcutRecorder>(
      *model, defaults.get(), [this] { ++pauses; }, [this] { ++resumes; });

  services.setLoginItem = [this](bool on) { loginItemCalls.push_back(on); };
  services.confirmUninstall = [this](const QString& detail) {
    confirmDetails.push_back(detail);
    return confirmAnswer;
  };
  services.installedCopy = [this] { return app::findInstalledCopy(dir / "prefix/lib/corvane", dir / "share/applications"); };
  services.trash = [this](const QString& path) {
    trashed.push_back(path);
    return trashWorks && std::filesystem::remove(path.toStdString());
  };
  services.tell = [this](const QString& message) { told.push_back(message); };
  services.quit = [this] { ++quits; };
  services.open = [this](const QUrl& address) {
    opened.push_back(address);
    return openWorks;
  };
  services.voices = [this]() -> const std::vector<app::VoiceRow>& { return voices; };
  services.desktopDark = [] { return false; };
}

SettingsFixture::~SettingsFixture() {
  view_.reset();
  // Every run started by the test ends before the model and its folder go.
  waitUntil([this] { return finished >= counting.started; });
}

settings::SettingsView& SettingsFixture::open(const QStringList& arguments, bool firstRun) {
  view_.reset();
  view_ = std::make_unique<settings::SettingsView>(*model, *commands, *updates, *recorder, services, arguments, firstRun);
  view_->resize(820, 620);
  view_->show();
  settle();
  return *view_;
}

void SettingsFixture::settle() {
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
  view_->refresh();
  QApplication::processEvents();
}

QStringList SettingsFixture::log() const {
  QFile file(QString::fromStdString((dir / "runs.log").string()));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

bool SettingsFixture::waitForRuns(int count) {
  return waitUntil([&] { return log().size() >= count; });
}

bool SettingsFixture::click(const QString& name) {
  auto* button = find<QAbstractButton>(name);
  if (button == nullptr) return false;
  button->click();
  settle();
  return true;
}

}  // namespace settingstest
