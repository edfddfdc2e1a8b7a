// `make install`'s script: the programs, voice.sh and the sounds in one folder, a link in bin and
// a valid menu entry for the desktop, all under a temporary prefix; and the list of them, by which
// uninstalling moves exactly those to the Trash.
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QString>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "app/core/InstalledCopy.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/Polling.hpp"
#include "tests/support/ProjectPaths.hpp"
#include "tests/support/TempDir.hpp"

namespace {

namespace fs = std::filesystem;
namespace app = corvane::app;

testsupport::ProcessResult runInstall(const std::map<std::string, std::optional<std::string>>& environment) {
  testsupport::ProcessOptions options;
  options.environment = environment;
  options.timeout = std::chrono::seconds(120);
  return testsupport::runProcess({"/bin/bash", (testsupport::sourceDir() / "scripts/install").string()}, options);
}

// Swaps the installed `program` for a stand-in that notes how it was started, starts the menu
// entry with the desktop's launcher (no display and no session bus: the launcher starts the
// program itself) and gives what the stand-in noted: the path it ran as and its argument count.
// The entry under test stays the installed one, and no app starts.
std::string launchedFrom(const fs::path& entry, const fs::path& program, const fs::path& home,
                         const fs::path& scratch) {
  const fs::path launched = scratch / "launched";
  fs::remove(program);
  std::ofstream(program) << "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$#\" >\"$LAUNCHED.new\" && mv \"$LAUNCHED.new\" \"$LAUNCHED\"\n";
  fs::permissions(program, fs::perms::owner_all);
  testsupport::ProcessOptions launcher;
  launcher.environment = {{"HOME", home.string()},
                          {"LAUNCHED", launched.string()},
                          {"DISPLAY", std::nullopt},
                          {"WAYLAND_DISPLAY", std::nullopt},
                          {"DBUS_SESSION_BUS_ADDRESS", std::nullopt}};
  const testsupport::ProcessResult launch = testsupport::runProcess({"gio", "launch", entry.string()}, launcher);
  EXPECT_EQ(launch.exitStatus, 0) << launch.standardError;
  if (!testsupport::waitFor([&] { return fs::exists(launched); }, std::chrono::seconds(20))) return "(not started)";
  return testsupport::readFile(launched);
}

TEST(InstallTest, ProgramsAndAMenuEntryGoIntoTheUsersFolders) {
  testsupport::TempDir dir("install");
  // A % in the prefix: Exec's field codes begin with one, so it is written %% there, and the
  // shell starts the program (GIO would look for the path with its %% and not find it).
  const fs::path prefix = dir / "pre%20fix", data = dir / "share";
  const testsupport::ProcessResult result = runInstall({{"PREFIX", prefix.string()},
                                                        {"XDG_DATA_HOME", data.string()},
                                                        {"BUILD_DIR", testsupport::binaryDir().string()}});
  ASSERT_EQ(result.exitStatus, 0) << result.standardError;

  const fs::path lib = prefix / "lib/corvane";
  for (const char* program : {"Corvane", "brimlight", "purlsound", "sumwren", "corvane-rivaru", "voice.sh"}) {
    const fs::path file = lib / program;
    ASSERT_TRUE(fs::exists(file)) << file;
    EXPECT_NE(fs::status(file).permissions() & fs::perms::owner_exec, fs::perms::none) << file;
  }
  EXPECT_TRUE(fs::exists(lib / "libcorvane_torch.so")) << "the installed server could not load a model";
  EXPECT_TRUE(fs::exists(lib / "quack.wav"));
  EXPECT_TRUE(fs::exists(lib / "grind-quack.wav"));
  for (const char* resource : {"luxtts_en_us_lexicon.tsv.zz", "luxtts_en_us_g2p_aux.json"}) {
    const fs::path file = lib / "Vocastrand_LuxTtsG2pResources.bundle" / resource;
    EXPECT_EQ(testsupport::readFile(file),
              testsupport::readFile(testsupport::binaryDir() / "bin/Vocastrand_LuxTtsG2pResources.bundle" / resource))
        << file;
  }
  EXPECT_EQ(fs::canonical(prefix / "bin/Corvane"), fs::canonical(lib / "Corvane"));
  const QImage icon(QString::fromStdString((lib / "com.morvessa.corvane.png").string()));
  EXPECT_EQ(icon.size(), QSize(300, 300));

  const fs::path entry = data / "applications/com.morvessa.corvane.desktop";
  ASSERT_TRUE(fs::exists(entry));
  const std::string text = testsupport::readFile(entry.string());
  EXPECT_NE(text.find("\nName=Corvane\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nExec=" + std::string(R"(/bin/sh -c "exec \\"\\$0\\" \\"\\$@\\"" ")") + dir.path().string() +
                      "/pre%%20fix/lib/corvane/Corvane\"\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\nIcon=" + (lib / "com.morvessa.corvane.png").string() + "\n"), std::string::npos) << text;
  if (testsupport::programAvailable("desktop-file-validate")) {
    const testsupport::ProcessResult valid = testsupport::runProcess({"desktop-file-validate", entry.string()});
    EXPECT_EQ(valid.exitStatus, 0) << valid.standardOutput << valid.standardError;
  }

  // The installed app runs from there and finds its resources beside it.
  const fs::path card = dir / "card.png";
  testsupport::ProcessOptions offscreen;
  offscreen.environment = {{"QT_QPA_PLATFORM", "offscreen"}, {"HOME", (dir / "home").string()},
                           {"XDG_CONFIG_HOME", std::nullopt}, {"XDG_DATA_HOME", std::nullopt},
                           {"CORVANE_VOICE_SH", std::nullopt}};
  offscreen.timeout = std::chrono::seconds(60);
  fs::create_directories(dir / "home");
  EXPECT_EQ(testsupport::runProcess({(prefix / "bin/Corvane").string(), "--snapshot-quib", card.string()}, offscreen)
                .exitStatus,
            0);
  EXPECT_TRUE(fs::exists(card));

  // Installing again replaces everything in place.
  EXPECT_EQ(runInstall({{"PREFIX", prefix.string()},
                        {"XDG_DATA_HOME", data.string()},
                        {"BUILD_DIR", testsupport::binaryDir().string()}})
                .exitStatus,
            0);
  EXPECT_TRUE(fs::exists(entry));

  // The desktop's launcher starts the program from the entry, under its own path.
  EXPECT_EQ(launchedFrom(entry, lib / "Corvane", dir / "home", dir.path()), (lib / "Corvane").string() + "\n0\n");
}

// The default prefix under a HOME holding characters that the shell, sed and the menu entry's
// format treat specially: the entry is valid, names the installed program and icon, and the
// desktop's launcher runs the program from it. (The program is then swapped for a stand-in that
// notes how it was started: the entry under test stays the installed one, and no app starts.)
TEST(InstallTest, AMenuEntryUnderAHomeWithSpecialCharactersLaunchesTheInstalledProgram) {
  testsupport::TempDir dir("install");
  const fs::path home = dir / R"(ho me & | " ` $ \ x)";
  fs::create_directories(home);
  const testsupport::ProcessResult result = runInstall({{"HOME", home.string()},
                                                        {"PREFIX", std::nullopt},
                                                        {"XDG_DATA_HOME", std::nullopt},
                                                        {"BUILD_DIR", testsupport::binaryDir().string()}});
  ASSERT_EQ(result.exitStatus, 0) << result.standardError;
  const fs::path lib = home / ".local/lib/corvane";
  const fs::path entry = home / ".local/share/applications/com.morvessa.corvane.desktop";
  const std::string text = testsupport::readFile(entry);
  // In Exec, quoted with ", `, $ and \ escaped, then every backslash doubled as in any string value;
  // in Icon only the string value's doubling.
  const std::string base = dir.path().string() + "/";
  EXPECT_NE(text.find("\nExec=\"" + base + R"(ho me & | \\" \\` \\$ \\\\ x/.local/lib/corvane/Corvane")" + "\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\nIcon=" + base + R"(ho me & | " ` $ \\ x/.local/lib/corvane/com.morvessa.corvane.png)" + "\n"),
            std::string::npos)
      << text;
  const testsupport::ProcessResult valid = testsupport::runProcess({"desktop-file-validate", entry.string()});
  EXPECT_EQ(valid.exitStatus, 0) << valid.standardOutput << valid.standardError;

  EXPECT_EQ(launchedFrom(entry, lib / "Corvane", home, dir.path()), (lib / "Corvane").string() + "\n0\n");
}

// Every file under a folder (links not followed), relative to it.
std::set<std::string> filesUnder(const fs::path& folder) {
  std::set<std::string> files;
  if (!fs::exists(folder)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!fs::is_directory(entry.symlink_status())) {
      files.insert(entry.path().lexically_relative(folder).string());
    }
  }
  return files;
}

TEST(InstallTest, UninstallingMovesExactlyWhatWasInstalledToTheTrash) {
  testsupport::TempDir dir("install");
  const fs::path prefix = dir / "prefix", data = dir / "share";
  // Files of the user's own beside the installed ones stay.
  dir.write("prefix/bin/mine", "mine");
  dir.write("share/applications/other.desktop", "[Desktop Entry]\n");
  const testsupport::ProcessResult result = runInstall({{"PREFIX", prefix.string()},
                                                        {"XDG_DATA_HOME", data.string()},
                                                        {"BUILD_DIR", testsupport::binaryDir().string()}});
  ASSERT_EQ(result.exitStatus, 0) << result.standardError;
  std::set<std::string> installed;
  for (const std::string& file : filesUnder(prefix)) installed.insert((prefix / file).string());
  for (const std::string& file : filesUnder(data)) installed.insert((data / file).string());
  const fs::path listPath = prefix / "lib/corvane/installed-files";
  installed.erase((prefix / "bin/mine").string());
  installed.erase((data / "applications/other.desktop").string());
  installed.erase(listPath.string());
  // The menu database's cache, which the install wrote first, is no file of the list: it goes once
  // it lists nothing.
  const fs::path menuCache = data / "applications/mimeinfo.cache";
  EXPECT_TRUE(fs::exists(menuCache));
  installed.erase(menuCache.string());

  // The list names every installed file, and nothing else.
  const app::InstalledCopyCheck found = app::findInstalledCopy(prefix / "lib/corvane", data / "applications");
  ASSERT_TRUE(found.copy) << found.refusal.toStdString();
  std::set<std::string> listed;
  for (const fs::path& file : found.copy->files) listed.insert(file.string());
  EXPECT_EQ(listed, installed);
  // Fourteen files (two of them the pronunciation bundle's), and the trimmed copy of torch's CPU
  // library when the build made one.
  std::size_t trimmedCopies = 0;
  for (const auto& entry : fs::directory_iterator(testsupport::binaryDir() / "lib")) {
    if (entry.path().filename().string().rfind("libtorch_cpu.so.", 0) == 0) ++trimmedCopies;
  }
  EXPECT_EQ(found.copy->files.size(), 14u + trimmedCopies);

  // Into the freedesktop Trash of a home of the test's own.
  testsupport::ScopedEnv home("HOME", (dir / "home").c_str());
  testsupport::ScopedEnv dataHome("XDG_DATA_HOME", (dir / "home/.local/share").c_str());
  fs::create_directories(dir / "home/.local/share");
  const QStringList left =
      app::trashInstalledCopy(*found.copy, [](const QString& path) { return QFile::moveToTrash(path); });
  EXPECT_TRUE(left.isEmpty()) << left.join(", ").toStdString();
  for (const std::string& file : installed) EXPECT_FALSE(fs::exists(fs::symlink_status(file))) << file;
  EXPECT_FALSE(fs::exists(prefix / "lib/corvane"));
  EXPECT_TRUE(fs::exists(prefix / "bin/mine"));
  EXPECT_TRUE(fs::exists(data / "applications/other.desktop"));
  EXPECT_FALSE(fs::exists(menuCache));
  EXPECT_FALSE(fs::exists(prefix / "lib")) << "the install made it";
  const fs::path trash = dir / "home/.local/share/Trash";
  EXPECT_EQ(filesUnder(trash / "files").size(), installed.size() + 1);  // with the list
  const std::set<std::string> infos = filesUnder(trash / "info");
  ASSERT_EQ(infos.size(), installed.size() + 1);
  EXPECT_TRUE(infos.count("installed-files.trashinfo")) << "the list itself goes last";
  const std::string info = testsupport::readFile(trash / "info/voice.sh.trashinfo");
  EXPECT_NE(info.find("Path=" + (prefix / "lib/corvane/voice.sh").string()), std::string::npos) << info;
  // The link went as a link, not as the program it pointed at.
  int links = 0;
  for (const auto& entry : fs::directory_iterator(trash / "files")) links += entry.is_symlink() ? 1 : 0;
  EXPECT_EQ(links, 1);
}

// Installed (twice) into an empty prefix and uninstalled, the prefix is empty again: the folders
// the install made and the menu database's cache it wrote go with the files. A menu database that
// was there before stays, brought up to date.
TEST(InstallTest, InstallThenUninstallLeavesAnEmptyPrefixEmpty) {
  for (const bool shared : {false, true}) {
    SCOPED_TRACE(shared ? "another program's menu entry" : "an empty prefix");
    testsupport::TempDir dir("install");
    const fs::path prefix = dir / "prefix", applications = prefix / "share/applications";
    fs::create_directories(prefix);
    const std::string stale = "[MIME Cache]\ntext/x-gone=gone.desktop;\n";
    if (shared) {
      dir.write("prefix/share/applications/viewer.desktop",
                "[Desktop Entry]\nType=Application\nName=Viewer\nExec=viewer %f\nMimeType=text/x-viewer;\n");
      dir.write("prefix/share/applications/mimeinfo.cache", stale);
    }
    const std::map<std::string, std::optional<std::string>> environment = {
        {"PREFIX", prefix.string()}, {"XDG_DATA_HOME", std::nullopt}, {"BUILD_DIR", testsupport::binaryDir().string()}};
    for (int round = 0; round < 2; ++round) {
      const testsupport::ProcessResult result = runInstall(environment);
      ASSERT_EQ(result.exitStatus, 0) << result.standardError;
    }
    ASSERT_TRUE(fs::exists(applications / "mimeinfo.cache"));
    // Something later leaves the shared cache out of date.
    if (shared) dir.write("prefix/share/applications/mimeinfo.cache", stale);

    const app::InstalledCopyCheck found = app::findInstalledCopy(prefix / "lib/corvane", applications);
    ASSERT_TRUE(found.copy) << found.refusal.toStdString();
    const QStringList left =
        app::trashInstalledCopy(*found.copy, [](const QString& path) { return fs::remove(path.toStdString()); });
    EXPECT_TRUE(left.isEmpty()) << left.join(", ").toStdString();
    std::set<std::string> remaining;
    for (const auto& entry : fs::recursive_directory_iterator(prefix)) {
      remaining.insert(entry.path().lexically_relative(prefix).string());
    }
    if (!shared) {
      EXPECT_EQ(remaining, std::set<std::string>{});
      continue;
    }
    EXPECT_EQ(remaining, (std::set<std::string>{"share", "share/applications", "share/applications/viewer.desktop",
                                                 "share/applications/mimeinfo.cache"}));
    const std::string cache = testsupport::readFile(applications / "mimeinfo.cache");
    EXPECT_NE(cache.find("text/x-viewer=viewer.desktop;"), std::string::npos) << cache;
    EXPECT_EQ(cache.find("text/x-gone"), std::string::npos) << cache;
  }
}

TEST(InstallTest, ABadPrefixOrAMissingBuildIsRefusedClearly) {
  testsupport::TempDir dir("install");
  const testsupport::ProcessResult relative =
      runInstall({{"PREFIX", "relative/place"}, {"BUILD_DIR", testsupport::binaryDir().string()}});
  EXPECT_EQ(relative.exitStatus, 1);
  EXPECT_NE(relative.standardError.find("PREFIX must be an absolute path"), std::string::npos) << relative.standardError;
  const testsupport::ProcessResult unbuilt =
      runInstall({{"PREFIX", (dir / "prefix").string()}, {"BUILD_DIR", (dir / "no-build").string()}});
  EXPECT_EQ(unbuilt.exitStatus, 1);
  EXPECT_NE(unbuilt.standardError.find("is not built; run make build first"), std::string::npos)
      << unbuilt.standardError;
  EXPECT_FALSE(fs::exists(dir / "prefix/lib/corvane"));
  // A prefix under a file: no folder can be made there, and the install says so.
  dir.write("a-file", "");
  const testsupport::ProcessResult underAFile = runInstall(
      {{"PREFIX", (dir / "a-file/prefix").string()}, {"XDG_DATA_HOME", std::nullopt}, {"BUILD_DIR", testsupport::binaryDir().string()}});
  EXPECT_EQ(underAFile.exitStatus, 1);
  EXPECT_NE(underAFile.standardError.find("install: the folder " + (dir / "a-file/prefix/lib/corvane").string() +
                                          " could not be made (mkdir's words are above): give a "
                                          "PREFIX (or XDG_DATA_HOME) this account can write in\n"),
            std::string::npos)
      << underAFile.standardError;
}

// The icon is drawn by the kit's snapshot program, whose words were thrown away: where it fails,
// or writes no logo, the install ends 1 saying so, with its last word, before the menu entry and
// the list are written.
TEST(InstallTest, AnIconThatCannotBeDrawnEndsTheInstallSayingWhy) {
  struct Case {
    std::string snapshot;  // the stand-in of corvane-kit-snapshot
    std::string said;
  };
  const Case cases[] = {
      {"#!/bin/sh\necho 'corvane-kit-snapshot: cannot create the folder' >&2\nexit 1\n",
       "(corvane-kit-snapshot: cannot create the folder), so the install is not finished: run make build, then make "
       "install again\n"},
      {"#!/bin/sh\nexit 0\n", "(it wrote no logo-large.png), so the install is not finished"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    testsupport::TempDir dir("install-icon");
    // A build folder of stand-ins: the install copies them as they are.
    for (const char* program : {"Corvane", "brimlight", "purlsound", "sumwren", "corvane-rivaru"}) {
      fs::permissions(dir.write(std::string("build/bin/") + program, "#!/bin/sh\n"), fs::perms::owner_all);
    }
    fs::permissions(dir.write("build/bin/corvane-kit-snapshot", c.snapshot), fs::perms::owner_all);
    for (const char* file : {"luxtts_en_us_lexicon.tsv.zz", "luxtts_en_us_g2p_aux.json"}) {
      dir.write(std::string("build/bin/Vocastrand_LuxTtsG2pResources.bundle/") + file, "");
    }
    dir.write("build/lib/libcorvane_torch.so", "");
    const testsupport::ProcessResult result = runInstall(
        {{"PREFIX", (dir / "prefix").string()}, {"XDG_DATA_HOME", std::nullopt}, {"BUILD_DIR", (dir / "build").string()}});
    EXPECT_EQ(result.exitStatus, 1) << result.standardOutput;
    EXPECT_NE(result.standardError.find("install: the icon could not be drawn by " + (dir / "build/bin/corvane-kit-snapshot").string() +
                                        " " + c.said),
              std::string::npos)
        << result.standardError;
    EXPECT_FALSE(fs::exists(dir / "prefix/share/applications/com.morvessa.corvane.desktop"));
    EXPECT_FALSE(fs::exists(dir / "prefix/lib/corvane/installed-files"));
  }
}

}  // namespace
