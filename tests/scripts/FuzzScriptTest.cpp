// make fuzz's script refuses a time or a job count it cannot bound before anything is configured:
// libFuzzer takes -max_total_time=0, or a time it cannot read, as no bound, so a run given
// FUZZ_SECONDS=0 or a word would never end. A stand-in cmake first on PATH notes any start.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/ChildProcess.hpp"
#include "tests/support/ProjectPaths.hpp"
#include "tests/support/TempDir.hpp"

namespace {

namespace fs = std::filesystem;

TEST(FuzzScriptTest, ATimeOrJobCountThatBoundsNothingIsRefused) {
  const struct {
    std::string seconds;
    std::string jobs;
    std::string said;
  } cases[] = {
      {"0", "3", "fuzz: seconds must be a whole number from 1 to 9999999, not '0'\n"},
      {"ten", "3", "fuzz: seconds must be a whole number from 1 to 9999999, not 'ten'\n"},
      {"60", "0", "fuzz: jobs must be a whole number from 1 to 9999999, not '0'\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.said);
    const testsupport::TempDir dir{"fuzz-script"};
    fs::permissions(dir.write("bin/cmake", "#!/bin/sh\necho started >\"$CMAKE_STARTED\"\nexit 1\n"), fs::perms::owner_all);
    testsupport::ProcessOptions options;
    options.environment = {{"PATH", (dir / "bin").string() + ":/usr/bin:/bin"}, {"CMAKE_STARTED", (dir / "started").string()}};
    const testsupport::ProcessResult result = testsupport::runProcess(
        {"/bin/bash", (testsupport::sourceDir() / "scripts/fuzz").string(), (dir / "build").string(), c.seconds, c.jobs}, options);
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_EQ(result.standardError, c.said + "usage: scripts/fuzz <build folder> <seconds per target> <jobs> [targets...]\n");
    EXPECT_FALSE(fs::exists(dir / "started")) << "cmake was started";
  }
}

}  // namespace
