// `make install`'s script: the programs, voice.sh and the sounds in one folder, a link in bin and
// a valid menu entry for the desktop, all under a temporary prefix.
#include <gtest/gtest.h>

#include <QImage>
#include <QString>
#include <filesystem>
#include <string>

#include "tests/support/ChildProcess.hpp"
#include "tests/support/ProjectPaths.hpp"
#include "tests/support/TempDir.hpp"

namespace {

namespace fs = std::filesystem;

testsupport::ProcessResult runInstall(const std::map<std::string, std::optional<std::string>>& environment) {
  testsupport::ProcessOptions options;
  options.environment = environment;
  options.timeout = std::chrono::seconds(120);
  return testsupport::runProcess({"/bin/bash", (testsupport::sourceDir() / "scripts/install").string()}, options);
}

TEST(InstallTest, ProgramsAndAMenuEntryGoIntoTheUsersFolders) {
  testsupport::TempDir dir("install");
  const fs::path prefix = dir / "prefix", data = dir / "share";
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
  EXPECT_EQ(fs::canonical(prefix / "bin/Corvane"), fs::canonical(lib / "Corvane"));
  const QImage icon(QString::fromStdString((lib / "com.morvessa.corvane.png").string()));
  EXPECT_EQ(icon.size(), QSize(300, 300));

  const fs::path entry = data / "applications/com.morvessa.corvane.desktop";
  ASSERT_TRUE(fs::exists(entry));
  const std::string text = testsupport::readFile(entry.string());
  EXPECT_NE(text.find("\nName=Corvane\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nExec=" + (lib / "Corvane").string() + "\n"), std::string::npos) << text;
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
}

}  // namespace
