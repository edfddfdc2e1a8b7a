#pragma once
// The launch switches the app reads at start. Their place in the argument list does not matter,
// except that a snapshot switch takes the argument after it as its path (a snapshot switch given
// last, without a path, counts as absent).
#include <QString>
#include <QStringList>
#include <optional>

namespace corvane::shell {

struct LaunchSwitches {
  std::optional<QString> snapshotQuickControls;  // "--snapshot-quib" <path>
  std::optional<QString> snapshotPanel;          // "--snapshot" <path>
  bool night = false;                            // "night": snapshots drawn dark
  bool previewQuickControls = false;             // "--preview-quib"
  bool previewPanel = false;                     // "--preview": the panel opens 0.3 s after start
  bool openSettings = false;                     // "--settings" or any argument beginning "--tour"
};

// `arguments` without the program name.
LaunchSwitches parseLaunchSwitches(const QStringList& arguments);

// Whether the command line asks for the usage ("--help" or "-h" anywhere after the program name).
bool asksForHelp(int argc, const char* const* argv);
// What `Corvane --help` prints: the usage and every switch.
const char* usageText();

}  // namespace corvane::shell
