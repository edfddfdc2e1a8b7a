#include "shared/duck/StateFolder.hpp"

#include <gtest/gtest.h>

#include <QSettings>
#include <sys/stat.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>

#include "tests/support/ChildProcess.hpp"
#include "tests/support/ProjectPaths.hpp"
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

// A rename that finds the new place on another file system (another disk, a memory file system).
int renameAcrossDevices(const char*, const char*) {
  errno = EXDEV;
  return -1;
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

TEST(StateFolderTest, NothingMovesWhenTheFormerIsALinkOrMissingOrTheNewFolderLiesInIt) {
  {
    SCOPED_TRACE("former path is a link to anywhere");
    TempDir home;
    home.write("elsewhere/config", "x");
    fs::create_directories(home / ".claude");
    fs::create_directory_symlink(home / "elsewhere", home / ".claude/voice");
    EXPECT_EQ(moveOldStateFolder(home / ".claude/voice", home / "Corvane"), std::nullopt);
    EXPECT_FALSE(fs::exists(home / "Corvane"));
    EXPECT_EQ(fs::read_symlink(home / ".claude/voice"), home / "elsewhere");
  }
  for (const char* state : {"data/Corvane", ".claude/voice/data/Corvane"}) {
    SCOPED_TRACE(std::string("the new folder is a link to the former, or lies inside it: ") + state);
    TempDir home;
    home.write(".claude/voice/config", "SPEED=1.5\n");
    home.write(".claude/voice/replies/pts-4.txt", "hello");
    fs::create_directories((home / state).parent_path());
    if (std::string(state) == "data/Corvane") fs::create_directory_symlink(home / ".claude/voice", home / state);
    else fs::create_directories(home / state);
    EXPECT_EQ(moveOldStateFolder(home / ".claude/voice", home / state), std::nullopt);
    EXPECT_FALSE(fs::is_symlink(home / ".claude/voice"));
    EXPECT_EQ(testsupport::readFile(home / ".claude/voice/config"), "SPEED=1.5\n");
    EXPECT_EQ(testsupport::readFile(home / ".claude/voice/replies/pts-4.txt"), "hello");
  }
  {
    SCOPED_TRACE("no former folder");
    TempDir home;
    EXPECT_EQ(moveOldStateFolder(home / ".claude/voice", home / "share/Corvane"), std::nullopt);
    EXPECT_FALSE(fs::exists(home / "share"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(home / ".claude/voice")));
  }
}

// The hook script ran first and made the new folder (with a log, a reading's reply, its own
// config): the former folder is merged into it, on one file system and across two alike.
TEST(StateFolderTest, AFormerFolderIsMergedIntoANewOneThatAnotherProgramMadeFirst) {
  for (const platform::RenameCall rename : {platform::RenameCall{nullptr}, &renameAcrossDevices}) {
    SCOPED_TRACE(rename ? "across file systems" : "on one file system");
    TempDir home;
    const fs::path former = home / ".claude/voice", state = home / "data/Corvane";
    home.write(".claude/voice/config", "SPEED=1.5\n");
    home.write(".claude/voice/config.former", "an older copy of the user's own");
    home.write(".claude/voice/voice.log", "former log\n");
    home.write(".claude/voice/replies/pts-4.txt", "a former reply");
    home.write(".claude/voice/replies/pts-5.txt", "in both");
    home.write(".claude/voice/history.jsonl", "{\"text\": \"heard\"}\n");
    home.write(".claude/voice/backups/claude.orig", "{}");
    fs::create_symlink("replies/pts-5.txt", former / "last");
    home.write("data/Corvane/config", "AUTO=on\n");
    home.write("data/Corvane/voice.log", "new log\n");
    home.write("data/Corvane/replies/pts-5.txt", "in both");
    home.write("data/Corvane/replies/pts-6.txt", "a new reply");
    fs::create_symlink("replies/pts-5.txt", state / "last");

    const std::optional<std::string> said = moveOldStateFolder(former, state, rename);

    ASSERT_TRUE(said.has_value());
    EXPECT_EQ(*said, "the former state folder " + former.string() + " was merged into " + state.string() +
                         "; where both held an item of one name with other contents, the former's is kept beside it: " +
                         (state / "config.former-2").string() + "; " + (state / "voice.log.former").string() + ".");
    const std::pair<const char*, const char*> files[] = {
        {"config", "AUTO=on\n"},           {"config.former", "an older copy of the user's own"},
        {"config.former-2", "SPEED=1.5\n"}, {"voice.log", "new log\n"},
        {"voice.log.former", "former log\n"}, {"replies/pts-4.txt", "a former reply"},
        {"replies/pts-5.txt", "in both"},   {"replies/pts-6.txt", "a new reply"},
        {"history.jsonl", "{\"text\": \"heard\"}\n"}, {"backups/claude.orig", "{}"},
    };
    std::size_t count = 0;
    for (const auto& entry : fs::recursive_directory_iterator(state)) count += fs::is_regular_file(entry.symlink_status());
    EXPECT_EQ(count, std::size(files));
    for (const auto& [name, text] : files) EXPECT_EQ(testsupport::readFile(state / name), text) << name;
    EXPECT_EQ(fs::read_symlink(state / "last"), "replies/pts-5.txt");
    EXPECT_EQ(fs::read_symlink(former), state);
    EXPECT_EQ(std::distance(fs::directory_iterator(home / "data"), fs::directory_iterator()), 1);  // no copy left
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

// The copy to another file system is whole, but removing the former folder fails part-way: the
// user is told so, the new folder is complete and in use, and the former holds only what could not
// be removed, which is said again at every start until it is dealt with.
TEST(StateFolderTest, AMoveWhoseRemovalFailsPartWayIsSaidAsItIsAndLeavesOneWholeCopy) {
  TempDir home;
  const fs::path former = home / ".claude/voice", state = home / "data/Corvane";
  home.write(".claude/voice/config", "SPEED=1.5\n");
  home.write(".claude/voice/replies/pts-4.txt", "hello");
  home.write(".claude/voice/kept/stuck", "cannot go");
  testsupport::UnremovableFile stuck(former / "kept/stuck");

  const std::optional<std::string> said = moveOldStateFolder(former, state, &renameAcrossDevices);

  ASSERT_TRUE(said.has_value());
  const std::string copied = "the former state folder " + former.string() + " was copied whole to " + state.string() +
                             ", which is the one in use, but removing it failed part-way (";
  const std::string left = "the former state folder " + former.string() + " still holds what could not be moved into " +
                           state.string() + " (";
  EXPECT_EQ(said->rfind(copied, 0), 0u) << *said;
  EXPECT_NE(said->find("); " + left), std::string::npos) << *said;
  EXPECT_NE(said->find((former / "kept/stuck").string(), said->find(left)), std::string::npos) << *said;
  EXPECT_EQ(testsupport::readFile(state / "config"), "SPEED=1.5\n");
  EXPECT_EQ(testsupport::readFile(state / "replies/pts-4.txt"), "hello");
  EXPECT_EQ(testsupport::readFile(state / "kept/stuck"), "cannot go");
  // What is left of the former folder is what could not be removed, and no link hides it.
  ASSERT_FALSE(fs::is_symlink(former));
  std::vector<std::string> remaining;
  for (const auto& entry : fs::recursive_directory_iterator(former)) remaining.push_back(entry.path().lexically_relative(former));
  EXPECT_EQ(remaining, (std::vector<std::string>{"kept", "kept/stuck"}));

  // The next start says what is left again, and once it can go the former path becomes the link.
  const std::optional<std::string> again = moveOldStateFolder(former, state, &renameAcrossDevices);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->rfind(left, 0), 0u) << *again;
  stuck.release();
  EXPECT_EQ(moveOldStateFolder(former, state, &renameAcrossDevices), std::nullopt);
  EXPECT_EQ(fs::read_symlink(former), state);
  EXPECT_EQ(testsupport::readFile(state / "kept/stuck"), "cannot go");
  fs::permissions(state / "kept", fs::perms::owner_all, fs::perm_options::add);
}

// The hook script brings the former folder over as the app does, whichever runs first, and says
// what could not come over in the app's words: the same text, but for the program's name before
// it, the home folder and the system's reason in brackets.
TEST(StateFolderTest, TheHookScriptSaysWhatCouldNotComeOverInTheAppsWords) {
  struct Case {
    std::string name;
    // Lays the folders out in a home; what cannot be removed stays so while the case runs.
    std::function<std::unique_ptr<testsupport::UnremovableFile>(TempDir&)> lay;
  };
  const Case cases[] = {
      {"merged: one item kept beside its namesake, one that cannot be moved",
       [](TempDir& home) {
         home.write("data/Corvane/config", "SPEED=1.5\n");
         home.write(".claude/voice/config", "SPEED=2\n");
         home.write(".claude/voice/replies/pts-4.txt", "a former reply");
         return std::make_unique<testsupport::UnremovableFile>(home / ".claude/voice/replies/pts-4.txt");
       }},
      {"not moved: the new place lies below a file",
       [](TempDir& home) {
         home.write(".claude/voice/config", "SPEED=2\n");
         home.write("data", "a file where the data folder should be");
         return std::unique_ptr<testsupport::UnremovableFile>();
       }},
  };
  const auto common = [](std::string text, const TempDir& home) {
    for (std::size_t at; (at = text.find(home.path().string())) != std::string::npos;) {
      text.replace(at, home.path().string().size(), "HOME");
    }
    return std::regex_replace(text, std::regex(R"(\([^()]*\))"), "(why)");
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir appHome, scriptHome;
    std::string app, script;
    {
      const auto stuck = c.lay(appHome);
      app = moveOldStateFolder(appHome / ".claude/voice", appHome / "data/Corvane").value_or("");
    }
    {
      const auto stuck = c.lay(scriptHome);
      testsupport::ProcessOptions options;
      options.environment = {{"HOME", scriptHome.path().string()},
                             {"XDG_DATA_HOME", (scriptHome / "data").string()},
                             {"DISPLAY", std::nullopt},
                             {"WAYLAND_DISPLAY", std::nullopt}};
      const auto result = testsupport::runProcess(
          {"bash", (testsupport::sourceDir() / "app/resources/voice.sh").string(), "off"}, options);
      std::istringstream lines(result.standardError);
      for (std::string line; std::getline(lines, line);) {
        if (line.find("former state folder") != std::string::npos && line.rfind("voice.sh: ", 0) == 0) script = line.substr(10);
      }
    }
    ASSERT_FALSE(app.empty());
    EXPECT_EQ(common(script, scriptHome), common(app, appHome));
  }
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
