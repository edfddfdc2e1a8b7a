#include "shared/duck/StateFolder.hpp"

#include <gtest/gtest.h>

#include <QSettings>
#include <sys/stat.h>

#include <cerrno>

#include "tests/support/TempDir.hpp"

namespace fs = std::filesystem;
using corvane::duck::moveOldDefaults;
using corvane::duck::moveOldStateFolder;
using testsupport::TempDir;

namespace {

QVariant valueIn(const fs::path& file, const char* key) {
  return QSettings(QString::fromStdString(file.string()), QSettings::IniFormat).value(key);
}

void store(const fs::path& file, std::initializer_list<std::pair<const char*, QVariant>> values) {
  QSettings settings(QString::fromStdString(file.string()), QSettings::IniFormat);
  for (const auto& [key, value] : values) settings.setValue(key, value);
  settings.sync();
}

}  // namespace

TEST(StateFolderTest, FormerFolderMovesIntoPlaceAndLeavesALink) {
  TempDir home;
  home.write(".claude/voice/config", "SPEED=1.5\n");
  home.write(".claude/voice/replies/pts-4.txt", "hello");
  const fs::path state = home / "data/deeper/Corvane";  // parent folders do not exist yet

  moveOldStateFolder(home / ".claude/voice", state);

  EXPECT_EQ(testsupport::readFile(state / "config"), "SPEED=1.5\n");
  EXPECT_EQ(testsupport::readFile(state / "replies/pts-4.txt"), "hello");
  ASSERT_TRUE(fs::is_symlink(home / ".claude/voice"));
  EXPECT_EQ(fs::read_symlink(home / ".claude/voice"), state);
  // Through the link the files are the same ones.
  EXPECT_EQ(testsupport::readFile(home / ".claude/voice/config"), "SPEED=1.5\n");

  // A second launch finds the link and leaves everything as it is.
  moveOldStateFolder(home / ".claude/voice", state);
  EXPECT_TRUE(fs::is_symlink(home / ".claude/voice"));
  EXPECT_TRUE(fs::is_directory(state));
}

TEST(StateFolderTest, NothingMovesWhenTheNewFolderExistsOrTheFormerIsALinkOrMissing) {
  {
    SCOPED_TRACE("both folders present: never merged");
    TempDir home;
    home.write(".claude/voice/config", "old");
    home.write("Corvane/config", "new");
    moveOldStateFolder(home / ".claude/voice", home / "Corvane");
    EXPECT_EQ(testsupport::readFile(home / ".claude/voice/config"), "old");
    EXPECT_FALSE(fs::is_symlink(home / ".claude/voice"));
    EXPECT_EQ(testsupport::readFile(home / "Corvane/config"), "new");
  }
  {
    SCOPED_TRACE("former path is a link to anywhere");
    TempDir home;
    home.write("elsewhere/config", "x");
    fs::create_directories(home / ".claude");
    fs::create_directory_symlink(home / "elsewhere", home / ".claude/voice");
    moveOldStateFolder(home / ".claude/voice", home / "Corvane");
    EXPECT_FALSE(fs::exists(home / "Corvane"));
    EXPECT_EQ(fs::read_symlink(home / ".claude/voice"), home / "elsewhere");
  }
  {
    SCOPED_TRACE("no former folder");
    TempDir home;
    moveOldStateFolder(home / ".claude/voice", home / "share/Corvane");
    EXPECT_FALSE(fs::exists(home / "share"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(home / ".claude/voice")));
  }
}

TEST(StateFolderTest, AFailedMoveKeepsTheFormerFolderAndMakesNoLink) {
  TempDir home;
  home.write(".claude/voice/config", "old");
  home.write("blocked", "a file where the parent folder should be");

  const std::optional<std::string> failure = moveOldStateFolder(home / ".claude/voice", home / "blocked/Corvane");

  ASSERT_TRUE(failure.has_value());  // said, not swallowed
  EXPECT_NE(failure->find((home / ".claude/voice").string()), std::string::npos) << *failure;
  EXPECT_FALSE(fs::is_symlink(home / ".claude/voice"));
  EXPECT_EQ(testsupport::readFile(home / ".claude/voice/config"), "old");
}

// A rename that finds the new place on another file system (another disk, a memory file system).
int renameAcrossDevices(const char*, const char*) {
  errno = EXDEV;
  return -1;
}

TEST(StateFolderTest, AFormerFolderOnAnotherFileSystemIsCopiedOverThenRemovedAndLinked) {
  TempDir home;
  home.write(".claude/voice/config", "SPEED=1.5\n");
  home.write(".claude/voice/replies/pts-4.txt", "hello");
  const fs::path state = home / "data/Corvane";

  EXPECT_EQ(moveOldStateFolder(home / ".claude/voice", state, &renameAcrossDevices), std::nullopt);

  EXPECT_EQ(testsupport::readFile(state / "config"), "SPEED=1.5\n");
  EXPECT_EQ(testsupport::readFile(state / "replies/pts-4.txt"), "hello");
  ASSERT_TRUE(fs::is_symlink(home / ".claude/voice"));
  EXPECT_EQ(fs::read_symlink(home / ".claude/voice"), state);
}

TEST(StateFolderTest, AFailedCopyToAnotherFileSystemLeavesTheFormerFolderWholeAndIsTriedAgain) {
  TempDir home;
  home.write(".claude/voice/config", "old");
  home.write(".claude/voice/replies/pts-4.txt", "hello");
  // Nothing can copy a FIFO: the copy fails part-way.
  ASSERT_EQ(::mkfifo((home / ".claude/voice/replies/fifo").c_str(), 0600), 0);
  const fs::path state = home / "data/Corvane";

  const std::optional<std::string> failure = moveOldStateFolder(home / ".claude/voice", state, &renameAcrossDevices);

  ASSERT_TRUE(failure.has_value());
  EXPECT_NE(failure->find("replies/fifo"), std::string::npos) << *failure;
  EXPECT_FALSE(fs::exists(fs::symlink_status(state)));
  EXPECT_TRUE(fs::is_empty(home / "data"));  // no partial copy beside it either
  EXPECT_FALSE(fs::is_symlink(home / ".claude/voice"));
  EXPECT_EQ(testsupport::readFile(home / ".claude/voice/config"), "old");
  EXPECT_EQ(testsupport::readFile(home / ".claude/voice/replies/pts-4.txt"), "hello");

  // The next start tries again, and once nothing is in the way the move goes through.
  fs::remove(home / ".claude/voice/replies/fifo");
  EXPECT_EQ(moveOldStateFolder(home / ".claude/voice", state, &renameAcrossDevices), std::nullopt);
  EXPECT_EQ(testsupport::readFile(state / "replies/pts-4.txt"), "hello");
  EXPECT_EQ(fs::read_symlink(home / ".claude/voice"), state);
}

TEST(StateFolderTest, FormerDefaultsAreCopiedUntilSetupHasBeenShown) {
  TempDir folder;
  const fs::path app = folder / "com.morvessa.corvane.ini";
  const fs::path former = folder / "com.vosky.talvorn-echo.ini";
  store(app, {{"pet", "rubber"}, {"micStop", true}});
  store(former, {{"pet", "mallard"}, {"panelLook", "night"}});

  moveOldDefaults(app, former);
  EXPECT_EQ(valueIn(app, "pet").toString(), "mallard");  // overwritten
  EXPECT_EQ(valueIn(app, "panelLook").toString(), "night");
  EXPECT_TRUE(valueIn(app, "micStop").toBool());           // kept
  EXPECT_FALSE(valueIn(app, "setupShown").isValid());

  // Repeats on every launch while "setupShown" is absent.
  store(app, {{"pet", "white"}});
  moveOldDefaults(app, former);
  EXPECT_EQ(valueIn(app, "pet").toString(), "mallard");

  // Once the former domain brings "setupShown" across, later launches skip the copy.
  store(former, {{"setupShown", true}});
  moveOldDefaults(app, former);
  EXPECT_TRUE(valueIn(app, "setupShown").toBool());
  store(former, {{"pet", "corvane"}});
  moveOldDefaults(app, former);
  EXPECT_EQ(valueIn(app, "pet").toString(), "mallard");
  // The former domain is never changed by the copy.
  EXPECT_EQ(valueIn(former, "pet").toString(), "corvane");
}

TEST(StateFolderTest, SetupShownWithAnyValueOrNoFormerDomainCopiesNothing) {
  TempDir folder;
  const fs::path app = folder / "app.ini";
  const fs::path former = folder / "former.ini";
  store(app, {{"setupShown", false}});
  store(former, {{"pet", "mallard"}});
  moveOldDefaults(app, former);
  EXPECT_FALSE(valueIn(app, "pet").isValid());

  const fs::path fresh = folder / "fresh.ini";
  moveOldDefaults(fresh, folder / "missing.ini");
  EXPECT_FALSE(fs::exists(fresh));
}

// The only test that touches voiceDir (computed once per process).
TEST(StateFolderTest, MoveOldStateUsesTheXdgFoldersAndGrindStartsOff) {
  EXPECT_FALSE(corvane::duck::grindOn);
  TempDir home;
  testsupport::ScopedEnv homeEnv("HOME", home.path().c_str());
  testsupport::ScopedEnv data("XDG_DATA_HOME", (home / "xdg-data").c_str());
  testsupport::ScopedEnv config("XDG_CONFIG_HOME", (home / "xdg-config").c_str());
  home.write(".claude/voice/config", "GRIND=on\n");
  store(home / "xdg-config/com.vosky.talvorn-echo.ini", {{"pet", "white"}});

  EXPECT_EQ(corvane::duck::voiceDir(), (home / "xdg-data/Corvane").string());
  corvane::duck::moveOldState();

  EXPECT_EQ(testsupport::readFile(home / "xdg-data/Corvane/config"), "GRIND=on\n");
  EXPECT_EQ(fs::read_symlink(home / ".claude/voice"), home / "xdg-data/Corvane");
  EXPECT_EQ(valueIn(home / "xdg-config/com.morvessa.corvane.ini", "pet").toString(), "white");
  EXPECT_EQ(corvane::duck::userDefaultsFile("com.morvessa.corvane"), home / "xdg-config/com.morvessa.corvane.ini");
  EXPECT_FALSE(corvane::duck::grindOn);
}
