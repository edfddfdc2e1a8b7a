#pragma once
// A copy of Corvane put in place by `make install`: the list of what it installed, which the
// install writes beside the programs (<prefix>/lib/corvane/installed-files), and the removal of
// exactly that to the Trash, then of what the install made beside it once nothing else is in it
// (the folders it made, the menu database's cache when it wrote it first). The list is trusted
// only as far as it names files where such an install puts them: under its prefix (two folders
// above the list), or the menu entry in the user's applications folder. A list that names anything
// else removes nothing.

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
  // Folders the install made ("folder <path>" lines), removed once empty.
  std::vector<std::filesystem::path> folders;
  // Menu database caches (mimeinfo.cache) the install wrote first ("cache <path>" lines), removed
  // once they list nothing.
  std::vector<std::filesystem::path> caches;
};

// The copy that uninstalling removes, or, when there is none to remove, why (a sentence for the
// user).
struct InstalledCopyCheck {
  std::optional<InstalledCopy> copy;
  QString refusal;
};

// Reads the list in `programFolder` (the running program's folder). Every line after the header
// is an absolute path, or blank, or a comment beginning "#", or "folder " or "cache " and an
// absolute path. A path counts only when it is written plainly (no "." or ".." parts) and, with
// its folders' links followed, lies inside the prefix or is the menu entry in `applications` (the
// user's <XDG data home>/applications); a file's path names no folder. A folder may also be the
// prefix itself or the menu entry's folder; a cache is the mimeinfo.cache beside a listed menu
// entry.
InstalledCopyCheck findInstalledCopy(const std::filesystem::path& programFolder,
                                     const std::filesystem::path& applications);

// The copy of the running program, with the user's applications folder.
InstalledCopyCheck findRunningCopy();

// Brings the menu database of an applications folder up to date (update-desktop-database, where
// it is installed; at most ten seconds).
void refreshMenuDatabase(const std::filesystem::path& applications);

// Moves every file the copy names that still exists to the Trash with `trash` (links first, so
// that none dangles when its turn comes), then the list, then removes the programs' folder when
// that left it empty. The menu database of the folder the menu entry left is refreshed with
// `refreshMenu`; a cache the install wrote first is removed once it lists nothing, and the folders
// the install made once they are empty, the deepest first. Returns the paths that could not be
// moved.
QStringList trashInstalledCopy(const InstalledCopy& copy, const std::function<bool(const QString& path)>& trash,
                               const std::function<void(const std::filesystem::path& applications)>& refreshMenu =
                                   refreshMenuDatabase);

}  // namespace corvane::app
