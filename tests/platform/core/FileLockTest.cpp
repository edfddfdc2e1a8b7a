/*
 * Checks that an exclusive lock lasts as long as its object, leaves its file on disk, and throws
 * an error naming the path when the file cannot be opened.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/core/FileLock.hpp"
#include "tests/support/TempDir.hpp"

namespace platform {
namespace {

// Whether another open of the file could take the lock now (without waiting).
bool lockableElsewhere(const std::filesystem::path& file) {
  // flock locks belong to the open file description, so this second open competes with the lock
  // even within one process. Without O_CREAT, a missing file gives false instead of being made.
  const int descriptor = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
  if (descriptor < 0) return false;
  // LOCK_NB makes a held lock fail at once, and closing the descriptor gives up a lock taken here.
  const bool taken = ::flock(descriptor, LOCK_EX | LOCK_NB) == 0;
  ::close(descriptor);
  return taken;
}

TEST(ExclusiveFileLockTest, HoldsTheFileUntilDestroyedAndLeavesItInPlace) {
  testsupport::TempDir dir("file-lock");
  const auto file = dir / "variant.lock";
  {
    const ExclusiveFileLock lock(file);
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_FALSE(lockableElsewhere(file));
  }
  EXPECT_TRUE(lockableElsewhere(file));
  EXPECT_TRUE(std::filesystem::exists(file));
}

TEST(ExclusiveFileLockTest, AFileThatCannotBeOpenedThrowsNamingIt) {
  testsupport::TempDir dir("file-lock");
  try {
    const ExclusiveFileLock lock(dir / "missing-folder" / "x.lock");
    FAIL() << "no folder";
  } catch (const std::filesystem::filesystem_error& error) {
    EXPECT_EQ(error.path1(), dir / "missing-folder" / "x.lock");
    EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
  }
}

}  // namespace
}  // namespace platform
