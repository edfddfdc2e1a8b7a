#include "app/core/InstalledCopy.hpp"

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>

#include <algorithm>
#include <fstream>
#include <set>
#include <string>
#include <system_error>

#include "platform/paths/Paths.hpp"

namespace corvane::app {

namespace fs = std::filesystem;

namespace {

QString shown(const fs::path& path) { return QString::fromStdString(path.string()); }

InstalledCopyCheck refused(QString why) { return InstalledCopyCheck{std::nullopt, std::move(why)}; }

// Whether `path` lies inside `folder` (both without "." and ".." parts), not being it.
bool inside(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *f) return false;
  }
  return std::any_of(p, path.end(), [](const fs::path& part) { return !part.empty(); });
}

// An absolute path with a file name and no "." or ".." part.
bool writtenPlainly(const fs::path& path) {
  if (!path.is_absolute() || !path.has_filename()) return false;
  return std::none_of(path.begin(), path.end(), [](const fs::path& part) { return part == "." || part == ".."; });
}

// Where a path really is: its folders' links followed, its last part as written (a link named by
// the list is the link itself).
std::optional<fs::path> located(const fs::path& path) {
  std::error_code error;
  const fs::path folder = fs::weakly_canonical(path.parent_path(), error);
  if (error) return std::nullopt;
  return folder / path.filename();
}

bool present(const fs::path& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error));
}

// The list's marks of what the install made beside its files.
constexpr std::string_view folderMark = "folder ";
constexpr std::string_view cacheMark = "cache ";
// The menu database's cache in an applications folder (update-desktop-database writes it).
constexpr std::string_view menuCacheName = "mimeinfo.cache";

// Whether a menu database cache is a regular file that lists no MIME type: its header alone.
bool listsNothing(const fs::path& cache) {
  std::error_code error;
  if (!fs::is_regular_file(fs::symlink_status(cache, error))) return false;
  std::ifstream in(cache);
  std::string line;
  for (std::size_t lines = 0; std::getline(in, line); ++lines) {
    if (lines > 1000 || line.find('=') != std::string::npos) return false;
  }
  return !in.bad();
}

}  // namespace

InstalledCopyCheck findInstalledCopy(const fs::path& programFolder, const fs::path& applications) {
  const fs::path list = programFolder / installedFilesName;
  if (!present(list)) {
    // Said in words: the path of a list that is not there tells the user nothing. A copy run where
    // it was built has the build's CMakeCache.txt beside its program folder.
    const QString what = present(programFolder.parent_path() / "CMakeCache.txt")
                             ? QStringLiteral("This Corvane runs from the folder it was built in, and Corvane can remove "
                                              "only a copy that \u201cmake install\u201d put in place.")
                             : QStringLiteral("Corvane can remove only a copy that \u201cmake install\u201d put in place, "
                                              "and this one has no list of the files it installed.");
    return refused(what + QStringLiteral(" Nothing was removed: disconnect Claude Code and Codex on the Setup page, "
                                         "then delete this copy by hand."));
  }
  const QString unreadable = QStringLiteral("Corvane's list of installed files (") + shown(list) +
                             QStringLiteral(") cannot be read. Nothing was removed.");
  std::ifstream in(list);
  std::string line;
  if (!in || !std::getline(in, line) || line != installedFilesHeader) return refused(unreadable);

  std::error_code error;
  const fs::path folder = fs::canonical(programFolder, error);
  if (error || folder.filename() != "corvane" || folder.parent_path().filename() != "lib") {
    return refused(QStringLiteral("Corvane's list of installed files (") + shown(list) +
                   QStringLiteral(") is not in the <prefix>/lib/corvane folder that \u201cmake install\u201d fills. Nothing "
                                  "was removed."));
  }
  const fs::path prefix = folder.parent_path().parent_path();
  const auto menuEntry = located(applications / menuEntryName);

  const auto misplaced = [&](const std::string& written) {
    return refused(QStringLiteral("Corvane's list of installed files (") + shown(list) + QStringLiteral(") names ") +
                   QString::fromStdString(written) + QStringLiteral(", which is not where \u201cmake install\u201d puts Corvane (") +
                   shown(prefix) + QStringLiteral(" and the menu entry). Nothing was removed."));
  };
  InstalledCopy copy;
  copy.list = list;
  std::vector<std::pair<fs::path, std::string>> caches;  // where each is, and its line
  while (std::getline(in, line)) {
    if (line.empty() || line.front() == '#') continue;
    const bool folder = line.starts_with(folderMark), cache = line.starts_with(cacheMark);
    const fs::path entry(line.substr(folder ? folderMark.size() : cache ? cacheMark.size() : 0));
    const auto where = writtenPlainly(entry) ? located(entry) : std::nullopt;
    const bool underPrefix = where && (inside(*where, prefix) || (menuEntry && *where == *menuEntry));
    if (cache) {
      if (!where || where->filename() != menuCacheName) return misplaced(line);
      caches.emplace_back(*where, line);
      copy.caches.push_back(entry.lexically_normal());
    } else if (folder) {
      // The install may have made the prefix itself and the applications folder too.
      if (!underPrefix && !(where && (*where == prefix || (menuEntry && *where == menuEntry->parent_path())))) {
        return misplaced(line);
      }
      copy.folders.push_back(entry.lexically_normal());
    } else {
      if (!underPrefix) return misplaced(line);
      if (fs::is_directory(fs::symlink_status(entry, error))) {
        return refused(QStringLiteral("Corvane's list of installed files (") + shown(list) +
                       QStringLiteral(") names the folder ") + QString::fromStdString(line) +
                       QStringLiteral(", but it lists files only. Nothing was removed."));
      }
      copy.files.push_back(entry.lexically_normal());
    }
  }
  if (in.bad()) return refused(unreadable);
  if (copy.files.empty()) return refused(unreadable);
  // A cache only beside a menu entry the list names.
  for (const auto& [where, written] : caches) {
    // A folder of its own: clang 14 (the fuzz build's) lets no lambda capture a structured binding.
    const fs::path cacheFolder = where.parent_path();
    const bool besideEntry = std::any_of(copy.files.begin(), copy.files.end(), [&](const fs::path& file) {
      const auto entry = located(file);
      return file.filename() == menuEntryName && entry && entry->parent_path() == cacheFolder;
    });
    if (!besideEntry) return misplaced(written);
  }
  return InstalledCopyCheck{std::move(copy), QString()};
}

InstalledCopyCheck findRunningCopy() {
  return findInstalledCopy(QCoreApplication::applicationDirPath().toStdString(),
                           platform::paths::dataHome() / "applications");
}

void refreshMenuDatabase(const fs::path& applications) {
  const QString program = QStandardPaths::findExecutable(QStringLiteral("update-desktop-database"));
  if (program.isEmpty()) return;
  QProcess update;
  update.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  update.setStandardOutputFile(QProcess::nullDevice());
  update.start(program, {QStringLiteral("-q"), shown(applications)});
  if (!update.waitForFinished(10'000)) {
    update.kill();
    update.waitForFinished(1'000);
  }
}

QStringList trashInstalledCopy(const InstalledCopy& copy, const std::function<bool(const QString& path)>& trash,
                               const std::function<void(const fs::path& applications)>& refreshMenu) {
  std::vector<fs::path> order = copy.files;
  std::stable_partition(order.begin(), order.end(), [](const fs::path& path) {
    std::error_code error;
    return fs::is_symlink(fs::symlink_status(path, error));
  });
  QStringList left;
  for (const fs::path& path : order) {
    if (present(path) && !trash(shown(path))) left.push_back(shown(path));
  }
  // The list stays while something it names is left, so what is left stays known.
  if (!left.isEmpty()) return left;
  if (present(copy.list) && !trash(shown(copy.list))) return {shown(copy.list)};
  std::error_code error;
  const fs::path folder = copy.list.parent_path();
  // Folders the install made inside the program folder (the speech server's pronunciation
  // bundle) go too once nothing is left in them.
  for (const fs::path& path : copy.files) {
    const fs::path parent = path.parent_path();
    if (parent.parent_path() == folder && fs::is_empty(parent, error)) fs::remove(parent, error);
  }
  if (fs::is_empty(folder, error)) fs::remove(folder, error);
  // The menu database of the folder the menu entry left, where there is one; a cache the install
  // wrote first goes once it lists nothing.
  std::set<fs::path> menus;
  for (const fs::path& path : copy.files) {
    if (path.filename() == menuEntryName) menus.insert(path.parent_path());
  }
  for (const fs::path& menu : menus) {
    if (fs::is_regular_file(fs::symlink_status(menu / menuCacheName, error)) && refreshMenu) refreshMenu(menu);
  }
  for (const fs::path& cache : copy.caches) {
    if (listsNothing(cache)) fs::remove(cache, error);
  }
  // The folders the install made, each once it is empty (a folder inside another first).
  std::vector<fs::path> folders = copy.folders;
  std::sort(folders.begin(), folders.end(), [](const fs::path& a, const fs::path& b) {
    return std::distance(a.begin(), a.end()) > std::distance(b.begin(), b.end());
  });
  for (const fs::path& made : folders) {
    if (fs::is_directory(fs::symlink_status(made, error)) && fs::is_empty(made, error)) fs::remove(made, error);
  }
  return left;
}

}  // namespace corvane::app
