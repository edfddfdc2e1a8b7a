// Corvane: the tray app. Start-up in a fixed order: old state moved, display font, launch switches,
// one instance per session, shortcuts, updates, `relink`, the front-application watch, the
// session-bus service, the tray item and panel, and the settings on the first run.
#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDateTime>
#include <QStringList>
#include <chrono>
#include <cstdio>

#include "app/core/Commands.hpp"
#include "app/core/Desktop.hpp"
#include "app/core/HookScript.hpp"
#include "app/core/Hotkeys.hpp"
#include "app/core/Model.hpp"
#include "app/core/Updates.hpp"
#include "app/shell/AppShell.hpp"
#include "app/shell/LaunchSwitches.hpp"
#include "app/ui/KitActions.hpp"
#include "app/ui/Look.hpp"
#include "shared/duck/StateFolder.hpp"

namespace {

using namespace corvane;

bool anotherInstanceRuns() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  return bus.isConnected() && bus.interface()->isServiceRegistered(QString::fromLatin1(app::serviceName)).value();
}

void beep() { QApplication::beep(); }

}  // namespace

int main(int argc, char** argv) {
  duck::moveOldState();
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Corvane"));
  QApplication::setQuitOnLastWindowClosed(false);
  ui::registerDisplayFont(ui::bundledDisplayFont);

  QStringList arguments = QApplication::arguments();
  arguments.removeFirst();
  const shell::LaunchSwitches switches = shell::parseLaunchSwitches(arguments);
  if (switches.snapshotQuickControls || switches.snapshotPanel || switches.previewQuickControls) {
    std::fputs("Corvane: this build has no panel or quick-controls view to draw yet.\n", stderr);
    return 2;
  }
  if (anotherInstanceRuns()) {
    std::fputs("Corvane is already running.\n", stderr);
    return 0;
  }

  app::Model& model = app::Model::shared();
  app::HookScriptRunner runner;
  app::Commands commands(model, runner);
  std::shared_ptr<QSettings> defaults = duck::openUserDefaults(duck::appDefaultsDomain);

  ui::KitActions& kit = ui::kitActions();
  kit.run = [&runner](const QStringList& args, std::optional<QString> input) { runner.run(args, std::move(input)); };
  kit.toggleGrind = [&commands] { commands.toggleGrind(); };
  kit.keyLabel = [&model](const QString& command) {
    return app::comboLabel(model.hotkeys().value(command, app::Combo::off()));
  };
  kit.quack = [&model] {
    model.setQuackAt(std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now()));
  };

  app::HotkeyRegistry hotkeys(model, app::hotkeyAction(commands, runner, beep), &application);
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

  shell::AppShell shell(model, commands, *defaults, shell::ShellViews{}, switches);
  shell.start();
  return QApplication::exec();
}
