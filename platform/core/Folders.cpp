#include "platform/core/Folders.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <system_error>
#include <vector>

#include "platform/core/SystemRandom.hpp"

namespace platform {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void throwErrno(const char* what, const fs::path& path, int error = errno) {
  throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

constexpr mode_t permissionBits = 07777;

// Copies one item to `to`, which must not exist: a folder with everything in it, a regular file or
// a link (as a link). Modes and times come along; ownership is this process's.
void copyItem(const fs::path& from, const fs::path& to) {
  struct stat status {};
  if (::lstat(from.c_str(), &status) != 0) throwErrno("cannot read", from);
  if (S_ISLNK(status.st_mode)) {
    fs::create_symlink(fs::read_symlink(from), to);
  } else if (S_ISDIR(status.st_mode)) {
    // Private while it fills; its own mode once everything is in it (a read-only folder too).
    if (::mkdir(to.c_str(), 0700) != 0) throwErrno("cannot create folder", to);
    for (const fs::directory_entry& entry : fs::directory_iterator(from)) {
      copyItem(entry.path(), to / entry.path().filename());
    }
    if (::chmod(to.c_str(), status.st_mode & permissionBits) != 0) throwErrno("cannot set the mode of", to);
  } else if (S_ISREG(status.st_mode)) {
    fs::copy_file(from, to);
    if (::chmod(to.c_str(), status.st_mode & permissionBits) != 0) throwErrno("cannot set the mode of", to);
  } else {
    throw fs::filesystem_error("cannot copy (neither a folder, a file nor a link)", from,
                               std::make_error_code(std::errc::not_supported));
  }
  const timespec times[2] = {status.st_atim, status.st_mtim};
  if (::utimensat(AT_FDCWD, to.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) throwErrno("cannot set the times of", to);
}

std::string randomSuffix() {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(systemRandomUInt64()));
  return text;
}

}  // namespace

void createPrivateFolders(const fs::path& folder) {
  std::vector<fs::path> missing;
  for (fs::path at = folder; !at.empty(); at = at.parent_path()) {
    std::error_code error;
    if (fs::exists(fs::symlink_status(at, error))) break;
    missing.push_back(at);
    if (at == at.parent_path()) break;
  }
  for (auto at = missing.rbegin(); at != missing.rend(); ++at) {
    // Made by someone else meanwhile: fine, as long as it ends up a folder.
    if (::mkdir(at->c_str(), 0700) != 0 && errno != EEXIST) throwErrno("cannot create folder", *at);
  }
  std::error_code error;
  if (!fs::is_directory(folder, error)) {
    throw fs::filesystem_error("cannot create folder", folder, std::make_error_code(std::errc::not_a_directory));
  }
}

bool narrowToOwner(const fs::path& folder) {
  // O_NOFOLLOW: a link at the folder's place is refused here, so no mode elsewhere changes.
  const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (descriptor < 0) return false;
  struct stat status {};
  bool changed = false;
  constexpr mode_t wider = S_IRWXG | S_IRWXO;
  if (::fstat(descriptor, &status) == 0 && status.st_uid == ::geteuid() && (status.st_mode & wider) != 0) {
    changed = ::fchmod(descriptor, status.st_mode & permissionBits & ~wider) == 0;
  }
  ::close(descriptor);
  return changed;
}

void movePath(const fs::path& source, const fs::path& destination, RenameCall tryRename) {
  if ((tryRename ? tryRename : &::rename)(source.c_str(), destination.c_str()) == 0) return;
  if (errno != EXDEV) throwErrno("cannot move", source);
  // Another file system: a copy beside the destination, so that it appears there whole.
  const fs::path target = destination.has_filename() ? destination : destination.parent_path();
  const fs::path staging = target.parent_path() / ("." + target.filename().string() + ".moving-" + randomSuffix());
  try {
    copyItem(source, staging);
  } catch (...) {
    std::error_code ignored;
    fs::remove_all(staging, ignored);
    throw;
  }
  if (::rename(staging.c_str(), target.c_str()) != 0) {
    const int error = errno;
    std::error_code ignored;
    fs::remove_all(staging, ignored);
    throwErrno("cannot move the copy into place", target, error);
  }
  std::error_code removal;
  fs::remove_all(source, removal);
  if (removal) throw CopiedButNotRemoved("copied, but cannot remove", source, removal);
}

}  // namespace platform
