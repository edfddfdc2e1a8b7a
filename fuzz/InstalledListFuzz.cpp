// Fuzzes the app's reader of the list of installed files that uninstalling removes
// (findInstalledCopy): the input is the list, every "@" in it standing for the scratch folder, which
// holds a prefix (prefix/lib/corvane, the program folder the list lies in; prefix/bin/Corvane, a link
// to a file in it; prefix/escape, a link to a folder outside), an applications folder with the menu
// entry and another entry, and a file elsewhere. Checked: a list is either refused with a reason or
// taken as the list of the program folder, and a taken list names files (their folders' links
// followed) only under the prefix or the menu entry itself, no folder, folders only under the
// prefix, the prefix itself or the applications folder, and caches only by the menu database's name
// beside the menu entry: nothing uninstalling would remove lies anywhere else.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/core/InstalledCopy.hpp"
#include "fuzz/FuzzFile.hpp"

using namespace corvane::app;
namespace fs = std::filesystem;
using fuzzsupport::writeFile;

namespace {

struct Folders {
  fs::path root, prefix, lib, applications, menuEntry;
};

const Folders& folders() {
  static const Folders made = [] {
    Folders f;
    f.root = fs::canonical(fuzzsupport::scratchFolder());
    f.prefix = f.root / "prefix";
    f.lib = f.prefix / "lib/corvane";
    f.applications = f.root / "share/applications";
    f.menuEntry = f.applications / std::string(menuEntryName);
    fs::create_directories(f.lib);
    fs::create_directories(f.prefix / "bin");
    fs::create_directories(f.applications);
    fs::create_directories(f.root / "elsewhere");
    writeFile(f.lib / "Corvane", "program");
    writeFile(f.lib / "voice.sh", "script");
    writeFile(f.menuEntry, "[Desktop Entry]\n");
    writeFile(f.applications / "other.desktop", "[Desktop Entry]\n");
    writeFile(f.root / "elsewhere/file", "not Corvane's");
    fs::create_symlink(f.lib / "Corvane", f.prefix / "bin/Corvane");
    fs::create_symlink(f.root / "elsewhere", f.prefix / "escape");
    return f;
  }();
  return made;
}

// Where a listed path really is: its folders' links followed, its last part as written.
fs::path located(const fs::path& path) {
  std::error_code error;
  return fs::weakly_canonical(path.parent_path(), error) / path.filename();
}

// Whether `path` lies strictly inside `folder` (both canonical).
bool inside(const fs::path& path, const fs::path& folder) {
  const std::string p = path.lexically_normal().string(), f = folder.lexically_normal().string();
  return p.size() > f.size() + 1 && p.compare(0, f.size(), f) == 0 && p[f.size()] == '/';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Folders& f = folders();
  std::string list;
  for (const char c : std::string_view(reinterpret_cast<const char*>(data), size)) {
    if (c == '@') {
      list += f.root.string();
    } else {
      list += c;
    }
  }
  writeFile(f.lib / std::string(installedFilesName), list);
  const InstalledCopyCheck check = findInstalledCopy(f.lib, f.applications);
  if (!check.copy) {
    if (check.refusal.isEmpty()) __builtin_trap();
    return 0;
  }
  if (check.copy->list != f.lib / std::string(installedFilesName) || check.copy->files.empty()) __builtin_trap();
  for (const fs::path& file : check.copy->files) {
    const fs::path where = located(file);
    if (!inside(where, f.prefix) && where != f.menuEntry) __builtin_trap();
    std::error_code error;
    if (fs::is_directory(fs::symlink_status(file, error))) __builtin_trap();
  }
  for (const fs::path& folder : check.copy->folders) {
    const fs::path where = located(folder);
    if (!inside(where, f.prefix) && where != f.prefix && where != f.applications && where != f.menuEntry) {
      __builtin_trap();
    }
  }
  for (const fs::path& cache : check.copy->caches) {
    if (located(cache) != f.applications / "mimeinfo.cache") __builtin_trap();
  }
  return 0;
}
