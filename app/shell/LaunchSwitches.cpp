#include "app/shell/LaunchSwitches.hpp"

namespace corvane::shell {

namespace {

std::optional<QString> pathAfter(const QStringList& arguments, const QString& name) {
  const qsizetype at = arguments.indexOf(name);
  if (at < 0 || at + 1 >= arguments.size()) return std::nullopt;
  return arguments[at + 1];
}

}  // namespace

LaunchSwitches parseLaunchSwitches(const QStringList& arguments) {
  LaunchSwitches switches;
  switches.snapshotQuickControls = pathAfter(arguments, QStringLiteral("--snapshot-quib"));
  switches.snapshotPanel = pathAfter(arguments, QStringLiteral("--snapshot"));
  for (const QString& argument : arguments) {
    if (argument == u"night") switches.night = true;
    if (argument == u"--preview-quib") switches.previewQuickControls = true;
    if (argument == u"--preview") switches.previewPanel = true;
    if (argument == u"--settings" || argument.startsWith(u"--tour")) switches.openSettings = true;
  }
  return switches;
}

}  // namespace corvane::shell
