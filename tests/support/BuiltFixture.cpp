/*
 * Returns a fixture folder that is filled at most once per program build, with a .complete file,
 * written after the content, as the sign that it can be reused. A miss first clears older folders
 * of the same prefix, then fills a folder named by process id and renames it.
 */
#include "tests/support/BuiltFixture.hpp"

#include <unistd.h>

#include <cstdint>
#include <fstream>

#include "tests/support/ProjectPaths.hpp"

namespace testsupport {

namespace fs = std::filesystem;

fs::path builtFixture(const std::string& name, const std::function<void(const fs::path&)>& write) {
  const auto stamp = fs::last_write_time(fs::read_symlink("/proc/self/exe")).time_since_epoch().count();
  const fs::path folder = binaryDir() / "tests" / "fixtures";
  const std::string prefix = name + "-";
  // The file clock's count can be negative; the unsigned cast keeps a minus sign out of the name.
  const fs::path root = folder / (prefix + std::to_string(static_cast<std::uint64_t>(stamp)));
  const fs::path marker = root / ".complete";
  if (fs::exists(marker)) return root;
  std::error_code ignored;
  // If the parent folder does not exist yet, the error code makes this loop run zero times.
  for (const auto& entry : fs::directory_iterator(folder, ignored)) {
    const std::string entryName = entry.path().filename().string();
    // Folders that another process is still filling are spared.
    const bool earlierBuild = entryName != root.filename().string() && entryName.find(".building-") == std::string::npos;
    if (entryName.starts_with(prefix) && earlierBuild) {
      fs::remove_all(entry.path(), ignored);
    }
  }
  const fs::path building = root.string() + ".building-" + std::to_string(::getpid());
  fs::remove_all(building, ignored);
  fs::create_directories(building);
  write(building);
  std::ofstream(building / ".complete") << "written\n";
  std::error_code raced;
  fs::rename(building, root, raced);  // another process may have finished first
  if (raced) fs::remove_all(building, ignored);
  return root;
}

}  // namespace testsupport
