// What the `Corvane` program does to the state folder before anything else at every start: the
// former installation's folder moved in, and a state folder of this account that others could
// read made private again, never through a link. Run with the quick-controls snapshot, the
// shortest start there is, on Qt's offscreen platform (no display, no session bus needed).

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "tests/support/ChildProcess.hpp"
#include "tests/support/ProjectPaths.hpp"
#include "tests/support/TempDir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

mode_t modeOf(const fs::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return 0;
  return status.st_mode & 07777;
}

class CorvaneStartStateTest : public ::testing::Test {
 protected:
  // Starts the program once with `home` as the home folder; its standard error.
  std::string start() const {
    testsupport::ProcessOptions o;
    o.environment = {{"DISPLAY", std::nullopt},
                     {"WAYLAND_DISPLAY", std::nullopt},
                     {"QT_QPA_PLATFORM", "offscreen"},
                     {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string()},
                     {"HOME", home().string()},
                     {"XDG_DATA_HOME", std::nullopt},
                     {"XDG_CONFIG_HOME", std::nullopt},
                     {"XDG_CACHE_HOME", std::nullopt},
                     {"CORVANE_VOICE_SH", "/bin/true"}};
    o.timeout = 60s;
    const testsupport::ProcessResult result = testsupport::runProcess(
        {(testsupport::binaryDir() / "bin/Corvane").string(), "--snapshot-quib", (dir / "card.png").string()}, o);
    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    return result.standardError;
  }
  fs::path home() const { return dir / "home"; }
  fs::path state() const { return home() / ".local/share/Corvane"; }

  testsupport::TempDir dir;
};

TEST_F(CorvaneStartStateTest, AStateFolderOthersCouldReadIsMadePrivateButOnlyTheFolderItself) {
  fs::create_directories(state() / "replies");
  const auto open = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                    fs::perms::others_exec;
  fs::permissions(state(), open);  // as a tool that made it first with the usual umask left it
  fs::permissions(state() / "replies", open);
  start();
  EXPECT_EQ(modeOf(state()), 0700u);
  EXPECT_EQ(modeOf(state() / "replies"), 0755u);
}

TEST_F(CorvaneStartStateTest, AStateFolderThatIsALinkLeavesTheFolderItLeadsToAsItIs) {
  fs::create_directories(dir / "shared-disk/Corvane");
  fs::permissions(dir / "shared-disk/Corvane", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                                   fs::perms::others_read | fs::perms::others_exec);
  fs::create_directories(state().parent_path());
  fs::create_directory_symlink(dir / "shared-disk/Corvane", state());
  start();
  EXPECT_EQ(modeOf(dir / "shared-disk/Corvane"), 0755u);
  EXPECT_TRUE(fs::is_symlink(state()));
}

TEST_F(CorvaneStartStateTest, TheFormerFolderMovesOrIsMergedInAndIsMadePrivateAndAFailedMoveIsSaid) {
  fs::create_directories(home() / ".claude/voice/replies");
  fs::permissions(home() / ".claude/voice", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                                fs::perms::others_read | fs::perms::others_exec);
  dir.write("home/.claude/voice/config", "SPEED=1.5\n");
  const std::string moved = start();
  EXPECT_EQ(moved.find("could not move"), std::string::npos) << moved;
  EXPECT_EQ(testsupport::readFile(state() / "config"), "SPEED=1.5\n");
  EXPECT_EQ(fs::read_symlink(home() / ".claude/voice"), state());
  EXPECT_EQ(modeOf(state()), 0700u);

  // The hook script ran first and made the new folder: the former is merged into it, and what
  // differs from the new folder's namesake is kept beside it, as said.
  fs::remove(home() / ".claude/voice");
  dir.write("home/.claude/voice/config", "SPEED=2\n");
  dir.write("home/.claude/voice/replies/pts-4.txt", "a former reply");
  const std::string merged = start();
  EXPECT_NE(merged.find("Corvane: the former state folder " + (home() / ".claude/voice").string() + " was merged into " +
                        state().string() + "; where both held an item of one name with other contents, the former's "
                        "is kept beside it: " + (state() / "config.former").string() + ".\n"),
            std::string::npos)
      << merged;
  EXPECT_EQ(testsupport::readFile(state() / "config"), "SPEED=1.5\n");
  EXPECT_EQ(testsupport::readFile(state() / "config.former"), "SPEED=2\n");
  EXPECT_EQ(testsupport::readFile(state() / "replies/pts-4.txt"), "a former reply");
  EXPECT_EQ(fs::read_symlink(home() / ".claude/voice"), state());

  // A folder that cannot be moved (its new place lies below a file): the program says so, and
  // the former folder stays where it is.
  fs::remove_all(home());
  dir.write("home/.claude/voice/config", "SPEED=2\n");
  dir.write("home/.local/share", "a file where the data folder should be");
  const std::string said = start();
  EXPECT_NE(said.find("could not move the former state folder " + (home() / ".claude/voice").string()),
            std::string::npos)
      << said;
  EXPECT_EQ(testsupport::readFile(home() / ".claude/voice/config"), "SPEED=2\n");
  EXPECT_FALSE(fs::is_symlink(home() / ".claude/voice"));
}

}  // namespace
