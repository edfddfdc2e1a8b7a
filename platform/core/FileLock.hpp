#pragma once
// An exclusive advisory lock on a file (flock), held from construction until destruction: the
// other processes, and other locks of this process on the same file, wait for it. The file is
// created when missing and left in place (removing it would let two waiters lock different files).
#include <filesystem>

namespace platform {

class ExclusiveFileLock {
 public:
  // Blocks until the lock is held. Throws std::filesystem::filesystem_error when the file cannot
  // be opened or locked.
  explicit ExclusiveFileLock(const std::filesystem::path& file);
  ~ExclusiveFileLock();
  ExclusiveFileLock(const ExclusiveFileLock&) = delete;
  ExclusiveFileLock& operator=(const ExclusiveFileLock&) = delete;

 private:
  int descriptor_ = -1;
};

}  // namespace platform
