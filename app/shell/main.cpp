// Corvane: the tray app. Start-up in a fixed order: old state moved, the state folder kept private,
// display font, launch switches, one instance per session, shortcuts, updates, `relink`, the
// front-application watch, the session-bus service, the tray item and panel, and the settings on
// the first run.
#include <QApplication>
#include <QCursor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QStringList>
#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>

#include "app/core/Commands.hpp"
#include "app/core/Desktop.hpp"
#include "app/core/HookScript.hpp"
#include "app/core/Hotkeys.hpp"
#include "app/core/Model.hpp"
#include "app/core/Updates.hpp"
#include "app/panel/DuckSounds.hpp"
#include "app/panel/Panel.hpp"
#include "app/panel/PanelSnapshot.hpp"
#include "app/panel/PetMenu.hpp"
#include "app/panel/PetMenuController.hpp"
#include "app/shell/AppShell.hpp"
#include "app/shell/LaunchSwitches.hpp"
#include "corvane/Version.hpp"
#include "app/settings/SettingsWindow.hpp"
#include "app/tour/Tour.hpp"
#include "app/tour/TourKeys.hpp"
#include "app/tour/TourSupport.hpp"
#include "app/ui/KitActions.hpp"
#include "app/ui/KitSnapshot.hpp"
#include "app/ui/SnapshotArguments.hpp"
#include "app/ui/Look.hpp"
#include "platform/core/Folders.hpp"
#include "platform/core/StandardOutput.hpp"
#include "platform/desktop/DisplayCheck.hpp"
#include "shared/duck/StateFolder.hpp"

namespace {

using namespace corvane;

bool anotherInstanceRuns() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  return bus.isConnected() && bus.interface()->isServiceRegistered(QString::fromLatin1(app::serviceName)).value();
}

void beep() { QApplication::beep(); }

// Whether Qt will draw on the X display with no other platform to fall back on: no platform asked
// for (xcb is Qt's default here), or xcb alone, and none given on the command line. Qt ends the
// process with an abort when that display cannot be opened, so it is tried first.
bool drawsOnXOnly(const QStringList& given) {
  for (const QString& argument : given) {
    if (argument == QLatin1String("-platform") || argument == QLatin1String("--platform")) return false;
  }
  const QString platform = qEnvironmentVariable("QT_QPA_PLATFORM");
  return platform.isEmpty() || platform.section(QLatin1Char(':'), 0, 0) == QLatin1String("xcb");
}

// A snapshot's end: 0 when its picture was written, else 1 with a word on standard error.
int snapshotWritten(bool written, const QString& path) {
  if (written) return 0;
  std::fputs(shell::snapshotNotWritten(path).toLocal8Bit().constData(), stderr);
  return 1;
}

// The quick-controls card drawn at scale 2 into a PNG.
int snapshotQuickControls(const QString& path, bool night) {
  panel::PetMenu menu(app::Model::shared(), panel::PetMenuActions{}, night);
  return snapshotWritten(ui::savePng(ui::renderWidget(menu, 2), path), path);
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything else, so that it needs no display and never reaches a running instance.
  if (shell::asksForHelp(argc, argv)) {
    std::fputs(shell::usageText(), stdout);
    return platform::standardOutputWritten("Corvane") ? 0 : 1;
  }
  if (shell::asksForVersion(argc, argv)) {
    std::fputs(versionLine("Corvane").c_str(), stdout);
    return platform::standardOutputWritten("Corvane") ? 0 : 1;
  }
  // Read once, before anything starts: a snapshot switch without its path is a usage error found
  // before the display is opened. Qt's own options (-platform NAME and the like) are among these
  // arguments; none of them is a switch of the app.
  QStringList given;
  for (int i = 1; i < argc; ++i) given << QString::fromLocal8Bit(argv[i]);
  const shell::LaunchSwitches switches = shell::parseLaunchSwitches(given);
  if (!switches.missingPath.isEmpty()) {
    std::fprintf(stderr, "Corvane: %s takes the path of the PNG file to write\n%s",
                 switches.missingPath.toLocal8Bit().constData(), shell::usageText());
    return 2;
  }
  if (drawsOnXOnly(given)) {
    if (const std::optional<std::string> problem = platform::desktop::displayProblem()) {
      std::fprintf(stderr, "Corvane: %s: start Corvane inside a desktop session (DISPLAY names its X display)\n",
                   problem->c_str());
      return 1;
    }
  }
  duck::moveOldState();
  // The state folder holds the user's replies and keys: one this account made readable by others
  // (by a tool that created it with the usual mode) is made private again. Only the folder itself,
  // never through a link.
  platform::narrowToOwner(duck::voiceDir());
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Corvane"));
  QApplication::setQuitOnLastWindowClosed(false);
  ui::registerDisplayFont(ui::bundledDisplayFont);

  // Without the options Qt took: what a running instance and the settings are handed.
  QStringList arguments = QApplication::arguments();
  arguments.removeFirst();
  ui::KitActions& kit = ui::kitActions();
  kit.keyLabel = [](const QString& command) {
    return app::comboLabel(app::Model::shared().hotkeys().value(command, app::Combo::off()));
  };
  if (switches.snapshotQuickControls) return snapshotQuickControls(*switches.snapshotQuickControls, switches.night);
  if (switches.snapshotPanel) {
    // Draws the panel of the user's state and ends.
    app::Model& model = app::Model::shared();
    app::HookScriptRunner runner;
    app::Commands commands(model, runner);
    const QString& path = *switches.snapshotPanel;
    return snapshotWritten(panel::writePanelSnapshot(model, commands, app::Updates::shared(), switches.night, path), path);
  }
  if (switches.previewQuickControls) {
    // Only the card, at the pointer: no tray item, no duck, no shortcuts.
    panel::PetMenuController preview(app::Model::shared());
    preview.show(QCursor::pos());
    return QApplication::exec();
  }
  if (anotherInstanceRuns()) {
    // `Corvane --settings` and the like open the settings of the instance that runs.
    if (switches.openSettings && app::openInRunningInstance(arguments)) return 0;
    std::fputs("Corvane is already running.\n", stderr);
    return 0;
  }

  app::Model& model = app::Model::shared();
  app::HookScriptRunner runner;
  app::Commands commands(model, runner, panel::playSound);
  std::shared_ptr<QSettings> defaults = duck::openUserDefaults(duck::appDefaultsDomain);

  kit.run = [&runner](const QStringList& args, std::optional<QString> input) { runner.run(args, std::move(input)); };
  kit.toggleGrind = [&commands] { commands.toggleGrind(); };
  kit.quack = [&model] { panel::quack(model); };
  // The tour's ducks stop both sounds before each of theirs.
  tour::soundPlayer() = [](tour::Sound sound) {
    for (auto* playing : {panel::quackSound(), panel::grindSound()})
      if (playing != nullptr) playing->stop();
    panel::playSound(sound == tour::Sound::grind ? app::Sound::grind : app::Sound::quack);
  };

  app::HotkeyRegistry hotkeys(model, app::hotkeyAction(commands, runner, beep,
                                                        [](const QString& cmd) { return tour::TourKeys::shared().take(cmd); }), &application);
  hotkeys.registerAll();
  app::Updates::shared().start();
  commands.relink();
  app::FrontAppTracker frontApp(&application);
  app::SelectionService service(runner, beep);
  if (QDBusConnection::sessionBus().isConnected() && !service.publish()) {
    std::fputs("Corvane is already running.\n", stderr);
    return 0;
  }
  app::SleepWatch sleepWatch([&model] { model.noteSleep(); });

  // The settings window is built on its first opening and kept.
  settings::ShortcutRecorder recorder(
      model, defaults.get(), [&hotkeys] { hotkeys.pause(); }, [&hotkeys] { hotkeys.registerAll(); });
  std::unique_ptr<settings::SettingsWindow> settingsWindow;
  shell::AppShell* appShell = nullptr;
  shell::ShellViews views;
  views.panel = [&](QWidget* window) -> QWidget* {
    panel::PanelOptions options;
    options.actions.hide = [&appShell] { appShell->hide(); };
    options.actions.openSettings = [&appShell] { appShell->openSettings(); };
    return new panel::Panel(model, commands, app::Updates::shared(), std::move(options), window);
  };
  views.settings = [&] {
    if (!settingsWindow) {
      const bool first = shell::firstRun(*defaults);
      settings::SettingsServices services = settings::SettingsServices::forDesktop();
      services.tour = [&appShell](ui::Look look, const QStringList& launch, std::function<void()> close,
                                  QWidget* parent) -> QWidget* {
        tour::TourSetup setup;
        setup.arguments = launch;
        setup.showPanel = [&appShell] { appShell->show(); };
        return new tour::Tour(look, std::move(close), std::move(setup), parent);
      };
      settingsWindow = std::make_unique<settings::SettingsWindow>(new settings::SettingsView(
          model, commands, app::Updates::shared(), recorder, std::move(services), arguments, first));
      appShell->keepDuckClearOf(*settingsWindow);
    }
    settingsWindow->open();
  };
  shell::AppShell shell(model, commands, *defaults, std::move(views), switches);
  appShell = &shell;
  service.onOpen([&shell, &settingsWindow](const QStringList& later) {
    shell.openSettings();
    // The page, step and tour the later start asks for, in the window built now or long ago.
    if (settingsWindow) settingsWindow->view()->askedFor(later);
  });
  shell.start();
  return QApplication::exec();
}
