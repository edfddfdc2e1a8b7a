#include "platform/core/Folders.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/TempDir.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;

mode_t modeOf(const fs::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return 0;
  return status.st_mode & 07777;
}

timespec modifiedOf(const fs::path& path) {
  struct stat status {};
  ::lstat(path.c_str(), &status);
  return status.st_mtim;
}

void setModified(const fs::path& path, long seconds) {
  const timespec times[2] = {{seconds, 0}, {seconds, 123456789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

dev_t deviceOf(const fs::path& path) {
  struct stat status {};
  ::stat(path.c_str(), &status);
  return status.st_dev;
}

// A rename that always finds the destination on another file system, as a move to another disk.
int renameAcrossDevices(const char*, const char*) {
  errno = EXDEV;
  return -1;
}

// A former state folder as a user leaves it: nested files, a link, modes and times that matter.
void fillFolder(const fs::path& folder) {
  fs::create_directories(folder / "replies");
  std::ofstream(folder / "config") << "SPEED=1.5\n";
  std::ofstream(folder / "replies/pts-4.txt") << "a reply";
  std::ofstream(folder / "openrouter.key") << "secret";
  fs::permissions(folder / "openrouter.key", fs::perms::owner_read | fs::perms::owner_write);
  fs::create_symlink("replies/pts-4.txt", folder / "last");
  setModified(folder / "replies/pts-4.txt", 1'700'000'000);
  setModified(folder / "replies", 1'600'000'000);
  fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  setModified(folder, 1'500'000'000);
}

// What fillFolder made, checked at the place it was moved to.
void expectFilled(const fs::path& folder) {
  EXPECT_EQ(testsupport::readFile(folder / "config"), "SPEED=1.5\n");
  EXPECT_EQ(testsupport::readFile(folder / "replies/pts-4.txt"), "a reply");
  EXPECT_EQ(modeOf(folder / "openrouter.key"), 0600u);
  ASSERT_TRUE(fs::is_symlink(folder / "last"));
  EXPECT_EQ(fs::read_symlink(folder / "last"), "replies/pts-4.txt");
  EXPECT_EQ(modifiedOf(folder / "replies/pts-4.txt").tv_sec, 1'700'000'000);
  EXPECT_EQ(modifiedOf(folder / "replies/pts-4.txt").tv_nsec, 123456789);
  EXPECT_EQ(modifiedOf(folder / "replies").tv_sec, 1'600'000'000);
  EXPECT_EQ(modeOf(folder), 0750u);
  EXPECT_EQ(modifiedOf(folder).tv_sec, 1'500'000'000);
}

// The names in a folder (nothing left behind by a move, or everything still there).
std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(FoldersTest, AMoveWithinOneFileSystemIsOneRename) {
  testsupport::TempDir dir("folders");
  fillFolder(dir / "former");
  struct stat before {};
  ASSERT_EQ(::stat((dir / "former").c_str(), &before), 0);
  movePath(dir / "former", dir / "Corvane");
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "former")));
  expectFilled(dir / "Corvane");
  struct stat after {};
  ASSERT_EQ(::stat((dir / "Corvane").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);  // the same folder, not a copy
}

TEST(FoldersTest, AMoveToAnotherFileSystemCopiesEverythingThenRemovesTheSource) {
  testsupport::TempDir dir("folders");
  fillFolder(dir / "former");
  fs::create_directories(dir / "share");
  movePath(dir / "former", dir / "share/Corvane", &renameAcrossDevices);
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "former")));
  expectFilled(dir / "share/Corvane");
  EXPECT_EQ(namesIn(dir / "share"), std::vector<std::string>{"Corvane"});  // no copy left beside it
  // A single file moves the same way.
  std::ofstream(dir / "note") << "n";
  movePath(dir / "note", dir / "share/note", &renameAcrossDevices);
  EXPECT_EQ(testsupport::readFile(dir / "share/note"), "n");
  EXPECT_FALSE(fs::exists(dir / "note"));
}

TEST(FoldersTest, AMoveBetweenRealFileSystemsTakesTheCopyRoad) {
  // /dev/shm is a memory file system on Linux, the temporary folder usually a disk.
  std::string pattern = "/dev/shm/corvane-folders-XXXXXX";
  if (!fs::is_directory("/dev/shm") || ::mkdtemp(pattern.data()) == nullptr) GTEST_SKIP() << "no /dev/shm";
  const fs::path memory = pattern;
  testsupport::TempDir disk("folders");
  if (deviceOf(memory) == deviceOf(disk.path())) {
    fs::remove_all(memory);
    GTEST_SKIP() << "/dev/shm and " << disk.path() << " lie on one file system here";
  }
  fillFolder(memory / "former");
  movePath(memory / "former", disk / "Corvane");
  expectFilled(disk / "Corvane");
  EXPECT_FALSE(fs::exists(memory / "former"));
  fs::remove_all(memory);
}

// Where another program makes the destination while the copy is made (a folder with a file of its
// own, which a rename cannot replace).
fs::path appearingDestination;
int renameAcrossDevicesWhileTheDestinationAppears(const char*, const char*) {
  fs::create_directories(appearingDestination);
  std::ofstream(appearingDestination / "own") << "made meanwhile";
  errno = EXDEV;
  return -1;
}

TEST(FoldersTest, AFailedCopyLeavesTheSourceAsItWasAndNothingButWhatAppearedAtTheDestination) {
  struct Case {
    const char* what;
    bool fifo;           // something no copy can make, in a subfolder so that part of the copy is done first
    RenameCall rename;
    const char* failedAt;  // below the test's folder
    std::errc code;
    std::vector<std::string> besideDestination;
  };
  const Case cases[] = {
      {"a FIFO part-way", true, &renameAcrossDevices, "former/replies/pipe", std::errc::not_supported, {}},
      {"the destination appeared meanwhile", false, &renameAcrossDevicesWhileTheDestinationAppears, "share/Corvane",
       std::errc::directory_not_empty, {"Corvane"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempDir dir("folders");
    fillFolder(dir / "former");
    if (c.fifo) {
      ASSERT_EQ(::mkfifo((dir / "former/replies/pipe").c_str(), 0600), 0);
    }
    const std::vector<std::string> before = namesIn(dir / "former"), repliesBefore = namesIn(dir / "former/replies");
    fs::create_directories(dir / "share");
    appearingDestination = dir / "share/Corvane";
    try {
      movePath(dir / "former", dir / "share/Corvane", c.rename);
      ADD_FAILURE() << "the move went through";
    } catch (const fs::filesystem_error& error) {
      EXPECT_EQ(error.path1(), dir / c.failedAt);
      EXPECT_EQ(error.code(), c.code) << error.what();
    }
    EXPECT_EQ(namesIn(dir / "share"), c.besideDestination);  // no partial or whole copy beside it
    if (!c.besideDestination.empty()) {
      EXPECT_EQ(namesIn(dir / "share/Corvane"), std::vector<std::string>{"own"});
    }
    EXPECT_EQ(namesIn(dir / "former"), before);
    EXPECT_EQ(namesIn(dir / "former/replies"), repliesBefore);
    EXPECT_EQ(testsupport::readFile(dir / "former/config"), "SPEED=1.5\n");
    EXPECT_EQ(testsupport::readFile(dir / "former/replies/pts-4.txt"), "a reply");
  }

  testsupport::TempDir dir("folders");
  fs::create_directories(dir / "share");
  // Any other failure of the rename is no reason to copy: it is reported as it is.
  try {
    movePath(dir / "missing", dir / "share/Corvane");
    FAIL() << "a missing source moved";
  } catch (const fs::filesystem_error& error) {
    EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
  }
}

TEST(FoldersTest, PrivateFoldersAreMadeOwnerOnlyAndExistingOnesKeepTheirMode) {
  testsupport::TempDir dir("folders");
  const mode_t oldMask = ::umask(022);
  fs::create_directories(dir / "share");
  fs::permissions(dir / "share", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
  createPrivateFolders(dir / "share/Corvane/models");
  createPrivateFolders(dir / "share/Corvane/models");  // already there: no error
  ::umask(oldMask);
  EXPECT_EQ(modeOf(dir / "share"), 0755u);
  EXPECT_EQ(modeOf(dir / "share/Corvane"), 0700u);
  EXPECT_EQ(modeOf(dir / "share/Corvane/models"), 0700u);

  std::ofstream(dir / "file") << "x";
  EXPECT_THROW(createPrivateFolders(dir / "file"), fs::filesystem_error);
  EXPECT_THROW(createPrivateFolders(dir / "file/below"), fs::filesystem_error);
}

TEST(FoldersTest, OnlyAFolderOfThisUserItselfIsNarrowedNeverWhatALinkLeadsTo) {
  testsupport::TempDir dir("folders");
  const auto open = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                    fs::perms::others_exec;
  const auto groupOnly = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec;
  fs::create_directories(dir / "Corvane/replies");
  fs::permissions(dir / "Corvane/replies", open);
  // Open to others, or to its group only: either way it becomes the owner's alone.
  for (const fs::perms wider : {open, groupOnly}) {
    fs::permissions(dir / "Corvane", wider);
    EXPECT_TRUE(narrowToOwner(dir / "Corvane")) << std::oct << static_cast<unsigned>(wider);
    EXPECT_EQ(modeOf(dir / "Corvane"), 0700u) << std::oct << static_cast<unsigned>(wider);
  }
  EXPECT_EQ(modeOf(dir / "Corvane/replies"), 0755u);  // only the folder itself
  EXPECT_FALSE(narrowToOwner(dir / "Corvane"));       // private already: nothing to do

  // A link in the folder's place: the folder it leads to keeps its mode.
  fs::create_directories(dir / "elsewhere");
  fs::permissions(dir / "elsewhere", open);
  fs::create_directory_symlink(dir / "elsewhere", dir / "linked");
  EXPECT_FALSE(narrowToOwner(dir / "linked"));
  EXPECT_EQ(modeOf(dir / "elsewhere"), 0755u);

  // Missing, or a file: nothing happens.
  EXPECT_FALSE(narrowToOwner(dir / "missing"));
  std::ofstream(dir / "file") << "x";
  fs::permissions(dir / "file", fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
  EXPECT_FALSE(narrowToOwner(dir / "file"));
  EXPECT_EQ(modeOf(dir / "file"), 0604u);

  // A folder of another account, which only the superuser could change.
  if (::geteuid() == 0) {
    fs::create_directories(dir / "theirs");
    fs::permissions(dir / "theirs", open);
    ASSERT_EQ(::chown((dir / "theirs").c_str(), 65534, 65534), 0);
    EXPECT_FALSE(narrowToOwner(dir / "theirs"));
    EXPECT_EQ(modeOf(dir / "theirs"), 0755u);
  }
}

}  // namespace
}  // namespace platform
