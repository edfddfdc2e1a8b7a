// The six snapshot programs read one command line, "<tool> [--] <folder>": -h and --help print the
// usage and --version the version and exit 0, an unknown option is refused with status 2 and the usage on standard error;
// neither writes any picture or makes a folder of the option's name.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "corvane/Version.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/ProjectPaths.hpp"
#include "tests/support/TempDir.hpp"

namespace {

namespace fs = std::filesystem;

TEST(SnapshotProgramsTest, HelpPrintsTheUsageAndAnUnknownOptionIsRefused) {
  const char* const programs[] = {"brimlight-snapshot",     "corvane-duck-snapshot",     "corvane-kit-snapshot",
                                  "corvane-panel-snapshot", "corvane-settings-snapshot", "corvane-tour-snapshot"};
  struct Case {
    const char* argument;
    int status;
    bool usageOnStandardOutput;
  };
  const Case cases[] = {{"--help", 0, true}, {"-h", 0, true}, {"--folder", 2, false}, {"--version", 0, false}};
  for (const char* program : programs) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(program) + " " + c.argument);
      testsupport::TempDir dir("snapshot-arguments");
      testsupport::ProcessOptions options;
      options.workingDirectory = dir.path().string();
      options.environment = {{"QT_QPA_PLATFORM", "offscreen"}};
      const testsupport::ProcessResult result =
          testsupport::runProcess({(testsupport::programDir() / program).string(), c.argument}, options);
      EXPECT_EQ(result.exitStatus, c.status) << result.standardError;
      const std::string usage = std::string("usage: ") + program + " [--] <folder>\n";
      if (c.status == 0 && !c.usageOnStandardOutput) {
        EXPECT_EQ(result.standardOutput, std::string(program) + " " + std::string(corvane::kVersion) + "\n");
        EXPECT_EQ(result.standardError, "");
      } else if (c.usageOnStandardOutput) {
        EXPECT_EQ(result.standardOutput.rfind(usage, 0), 0u) << result.standardOutput;
        EXPECT_EQ(result.standardError, "");
      } else {
        EXPECT_EQ(result.standardOutput, "");
        EXPECT_EQ(result.standardError.rfind(std::string(program) + ": unknown option --folder\n" + usage, 0), 0u)
            << result.standardError;
      }
      EXPECT_TRUE(fs::is_empty(dir.path())) << "wrote into the working folder";
    }
    // The usage or the version that cannot be written (a full disk): status 1, saying so.
    for (const char* asked : {"--help", "--version"}) {
      SCOPED_TRACE(std::string(program) + " " + asked + " >/dev/full");
      testsupport::ProcessOptions options;
      options.environment = {{"QT_QPA_PLATFORM", "offscreen"}};
      const testsupport::ProcessResult lost =
          testsupport::runProcess(testsupport::withOutputOnFullDisk({(testsupport::programDir() / program).string(), asked}), options);
      EXPECT_EQ(lost.exitStatus, 1);
      EXPECT_EQ(lost.standardError, std::string(program) + ": standard output could not be written (No space left on device)\n");
    }
  }
}

// A picture that cannot be written whole ends the program with status 1, naming it. Its smallest
// picture is written to a full disk (a link to /dev/full at its name): one of under 16 KiB waits
// whole for the file's close, whose failure a plain QImage::save does not see.
TEST(SnapshotProgramsTest, APictureThatCannotBeWrittenEndsOneNamingIt) {
  const char* const programs[] = {"brimlight-snapshot",     "corvane-duck-snapshot",     "corvane-kit-snapshot",
                                  "corvane-panel-snapshot", "corvane-settings-snapshot", "corvane-tour-snapshot"};
  for (const char* program : programs) {
    SCOPED_TRACE(program);
    testsupport::TempDir dir("snapshot-full");
    testsupport::ProcessOptions options;
    options.environment = {{"QT_QPA_PLATFORM", "offscreen"}, {"HOME", dir.path().string()},
                           {"XDG_DATA_HOME", (dir / "data").string()}, {"XDG_CONFIG_HOME", (dir / "config").string()}};
    options.timeout = std::chrono::minutes(3);
    const std::string binary = (testsupport::programDir() / program).string();
    const testsupport::ProcessResult all = testsupport::runProcess({binary, (dir / "all").string()}, options);
    ASSERT_EQ(all.exitStatus, 0) << all.standardError;
    fs::path smallest;
    for (const auto& entry : fs::directory_iterator(dir / "all")) {
      if (smallest.empty() || entry.file_size() < fs::file_size(smallest)) smallest = entry.path();
    }
    fs::create_directories(dir / "full");
    fs::create_symlink("/dev/full", dir / "full" / smallest.filename());
    const testsupport::ProcessResult full = testsupport::runProcess({binary, (dir / "full").string()}, options);
    EXPECT_EQ(full.exitStatus, 1);
    EXPECT_NE(full.standardError.find(std::string(program) + ": cannot write " + (dir / "full" / smallest.filename()).string() + "\n"),
              std::string::npos)
        << full.standardError;
  }
}

}  // namespace
