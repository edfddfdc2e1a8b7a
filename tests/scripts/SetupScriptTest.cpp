// make setup's script where packages are missing and cannot be installed: as a user without sudo,
// and where apt-get fails. Stand-ins of dpkg-query (nothing installed), id and apt-get on a PATH
// of their own; nothing is installed for real.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/ChildProcess.hpp"
#include "tests/support/ProjectPaths.hpp"
#include "tests/support/TempDir.hpp"

namespace {

namespace fs = std::filesystem;

TEST(SetupScriptTest, PackagesThatCannotBeInstalledEndOneSayingWhatToDo) {
  const struct {
    std::string user;     // what the stand-in of `id -u` says
    std::string aptGet;   // the stand-in of apt-get, if any
    std::string said;     // how the script's own line begins
  } cases[] = {
      {"1000", "", "setup: installing packages needs root, and sudo is not installed: run make setup as root (or install them: apt-get install build-essential "},
      {"0", "#!/bin/sh\necho 'E: Unable to locate package lld' >&2\nexit 100\n",
       "setup: the packages could not be installed (apt-get's words are above): build-essential "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.said);
    const testsupport::TempDir dir{"setup-script"};
    fs::permissions(dir.write("bin/dpkg-query", "#!/bin/sh\nexit 1\n"), fs::perms::owner_all);
    fs::permissions(dir.write("bin/id", "#!/bin/sh\necho " + c.user + "\n"), fs::perms::owner_all);
    if (!c.aptGet.empty()) fs::permissions(dir.write("bin/apt-get", c.aptGet), fs::perms::owner_all);
    testsupport::ProcessOptions options;
    options.environment = {{"PATH", (dir / "bin").string()}};
    const testsupport::ProcessResult result =
        testsupport::runProcess({"/bin/bash", (testsupport::sourceDir() / "scripts/setup").string()}, options);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.standardOutput.rfind("setup: installing build-essential ", 0), 0u) << result.standardOutput;
    const auto line = result.standardError.find(c.said);
    ASSERT_NE(line, std::string::npos) << result.standardError;
    // The script's line is its last word.
    EXPECT_EQ(result.standardError.find('\n', line), result.standardError.size() - 1) << result.standardError;
  }
}

}  // namespace
