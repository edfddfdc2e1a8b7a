/*
 * Takes the lock by opening the file and blocking in flock; the open descriptor carries the lock
 * until the destructor closes it.
 */
#include "platform/core/FileLock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace platform {

ExclusiveFileLock::ExclusiveFileLock(const std::filesystem::path& file) {
  descriptor_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (descriptor_ < 0) {
    throw std::filesystem::filesystem_error("Cannot open lock file", file, std::error_code(errno, std::generic_category()));
  }
  while (::flock(descriptor_, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    // Saved first, since close may overwrite errno. The close is needed here because a throwing
    // constructor never gets its destructor run.
    const int error = errno;
    ::close(descriptor_);
    throw std::filesystem::filesystem_error("Cannot lock file", file, std::error_code(error, std::generic_category()));
  }
}

ExclusiveFileLock::~ExclusiveFileLock() {
  if (descriptor_ >= 0) ::close(descriptor_);  // closing releases the lock
}

}  // namespace platform
