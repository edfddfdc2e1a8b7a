/*
 * Reads the command line and holds the texts that answer it; nothing here prints or ends the
 * process, which is left to main. main puts the help and version questions to the raw argv first,
 * and only then converts the arguments and calls parseLaunchSwitches. A snapshot switch without
 * its path travels back in `missingPath`, which main must test before it acts on the other fields.
 */
#include "app/shell/LaunchSwitches.hpp"

#include <string_view>

namespace corvane::shell {

namespace {

// The path after the switch `name`; a switch without one is noted in `missing`.
std::optional<QString> pathAfter(const QStringList& arguments, const QString& name, QString& missing) {
  // The whole argument has to match, so "--snapshot" does not find "--snapshot-quib"; of a
  // repeated switch only the first counts.
  const qsizetype at = arguments.indexOf(name);
  if (at < 0) return std::nullopt;
  // The bounds test has to stand first, since it keeps `at + 1` from being read past the end. A
  // file whose name begins with "-" can still be given as "./-name.png".
  if (at + 1 >= arguments.size() || arguments[at + 1].startsWith(u'-')) {
    // The first switch noted stays, so when both lack a path the one looked up first is named.
    if (missing.isEmpty()) missing = name;
    return std::nullopt;
  }
  return arguments[at + 1];
}

}  // namespace

LaunchSwitches parseLaunchSwitches(const QStringList& arguments) {
  LaunchSwitches switches;
  // `--snapshot --snapshot-quib a.png` gives this field a.png, while the next call finds a "-"
  // after "--snapshot" and notes that switch as missing.
  switches.snapshotQuickControls = pathAfter(arguments, QStringLiteral("--snapshot-quib"), switches.missingPath);
  switches.snapshotPanel = pathAfter(arguments, QStringLiteral("--snapshot"), switches.missingPath);
  // Flags only go from false to true, so order and repeats change nothing. Unknown arguments pass
  // without complaint, because Qt's own options are still in the list.
  for (const QString& argument : arguments) {
    if (argument == u"night") switches.night = true;
    if (argument == u"--preview-quib") switches.previewQuickControls = true;
    if (argument == u"--preview") switches.previewPanel = true;
    // A prefix test, because the step is part of the argument, as in "--tour=3"; the step itself
    // is not read here.
    if (argument == u"--settings" || argument.startsWith(u"--tour")) switches.openSettings = true;
  }
  return switches;
}

bool asksForHelp(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    // The view makes == compare the characters; two bare `const char*` would be compared by
    // address.
    const std::string_view argument = argv[i];
    if (argument == "--help" || argument == "-h") return true;
  }
  return false;
}

bool asksForVersion(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--version") return true;
  }
  return false;
}

const char* usageText() {
  // A string literal lives as long as the program, so callers never free it. The list is kept by
  // hand: a switch added to the parser needs its line here too.
  return "usage: Corvane [switches]\n"
         "The tray app of Corvane: the duck, the panel, the settings and the welcome tour. While it runs,\n"
         "a second start hands its switches to it (opening its settings or tour) and leaves.\n"
         "\n"
         "  --settings            open the settings window\n"
         "  --page=NAME           with --settings: open on a page (setup, general, voice, voices, summary,\n"
         "                        quib, shortcuts, feedback)\n"
         "  --tour[=STEP]         open the welcome tour, at STEP 0 to 7\n"
         "  --preview             open the panel 0.3 s after start\n"
         "  --preview-quib        open the duck's quick controls after start\n"
         "  --snapshot PATH       draw the panel into the PNG file PATH and leave\n"
         "  --snapshot-quib PATH  draw the duck's quick controls into the PNG file PATH and leave\n"
         "  night                 with a snapshot switch: draw the night look\n"
         "  -h, --help            print this and leave\n"
         "  --version             print the version and leave\n";
}

QString snapshotNotWritten(const QString& path) {
  return QStringLiteral("Corvane: the picture could not be written to ") + path +
         QStringLiteral(" (is its folder there, and may this account write in it?)\n");
}

}  // namespace corvane::shell
