#pragma once
// A copy of Corvane put in place by `make install`: the list of what it installed, which the
// install writes beside the programs (<prefix>/lib/corvane/installed-files), and the removal of
// exactly that to the Trash. The list is trusted only as far as it names files where such an
// install puts them: under its prefix (two folders above the list), or the menu entry in the
// user's applications folder. A list that names anything else removes nothing.

#include <QString>
#include <QStringList>

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace corvane::app {

// The list's file name, in the programs' folder.
inline constexpr std::string_view installedFilesName = "installed-files";
// The list's first line.
inline constexpr std::string_view installedFilesHeader = "# Corvane install list";
// The menu entry's file name.
inline constexpr std::string_view menuEntryName = "com.morvessa.corvane.desktop";

struct InstalledCopy {
  std::filesystem::path list;                // the list itself
  std::vector<std::filesystem::path> files;  // what it names, in its order
};

// The copy that uninstalling removes, or, when there is none to remove, why (a sentence for the
// user).
struct InstalledCopyCheck {
  std::optional<InstalledCopy> copy;
  QString refusal;
};

// Reads the list in `programFolder` (the running program's folder). Every line after the header
// is an absolute path, or blank, or a comment beginning "#". A path counts only when it is written
// plainly (no "." or ".." parts), is no folder, and, with its folders' links followed, lies inside
// the prefix or is the menu entry in `applications` (the user's <XDG data home>/applications).
InstalledCopyCheck findInstalledCopy(const std::filesystem::path& programFolder,
                                     const std::filesystem::path& applications);

// The copy of the running program, with the user's applications folder.
InstalledCopyCheck findRunningCopy();

// Moves every file the copy names that still exists to the Trash with `trash` (links first, so
// that none dangles when its turn comes), then the list, then removes the programs' folder when
// that left it empty. Returns the paths that could not be moved.
QStringList trashInstalledCopy(const InstalledCopy& copy, const std::function<bool(const QString& path)>& trash);

}  // namespace corvane::app
