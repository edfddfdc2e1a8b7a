#pragma once
// The launch switches the app reads at start. Their place in the argument list does not matter,
// except that a snapshot switch takes the argument after it as its path; a snapshot switch given
// last, or followed by another switch (an argument beginning with "-"), has no path: that is a
// usage error, and the app starts nothing.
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
  QString missingPath;                           // the snapshot switch given without its path, else ""
};

// `arguments` without the program name.
LaunchSwitches parseLaunchSwitches(const QStringList& arguments);

// Whether the command line asks for the usage ("--help" or "-h" anywhere after the program name).
bool asksForHelp(int argc, const char* const* argv);
// Whether it asks for the version ("--version" anywhere after the program name).
bool asksForVersion(int argc, const char* const* argv);
// What `Corvane --help` prints: the usage and every switch.
const char* usageText();

// What the app says when a snapshot's picture could not be written to `path` (status 1).
QString snapshotNotWritten(const QString& path);

}  // namespace corvane::shell
