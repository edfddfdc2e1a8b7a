// The test-cpu script's failures: a folder without tests, a pattern that picks none, a count of
// jobs that runs nothing and figures that cannot be saved each end non-zero with the reason on
// standard error, not a traceback or an empty report with status 0.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/ChildProcess.hpp"
#include "tests/support/ProjectPaths.hpp"
#include "tests/support/TempDir.hpp"

namespace {

TEST(TestCpuTest, WhatCannotBeMeasuredFailsSayingWhy) {
  const testsupport::TempDir empty{"test-cpu"};
  const std::string build = testsupport::binaryDir().string();
  const struct {
    std::vector<std::string> arguments;
    int status;
    std::string said;  // the last line on standard error
  } cases[] = {
      {{"--build", empty.path().string()},
       1,
       "test-cpu: " + empty.path().string() +
           " is no build folder with tests (it has no CTestTestfile.cmake): run make build first\n"},
      {{"--build", build, "--regex", "^NoSuchTestAtAll$"}, 1, "test-cpu: no test of " + build + " matches '^NoSuchTestAtAll$'\n"},
      {{"--build", build, "--jobs", "0"}, 2, "test-cpu: error: argument --jobs: at least one test runs at once, not 0\n"},
      // The one test it runs is the build-time script's quick refusals.
      {{"--build", build, "--regex", "^BuildTimeTest\\.", "--jobs", "1", "--save", "/dev/full"},
       1,
       "test-cpu: the figures could not be saved to /dev/full (No space left on device)\n"},
  };
  testsupport::ProcessOptions options;
  options.timeout = std::chrono::seconds(120);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.said);
    std::vector<std::string> command = {"/usr/bin/python3", (testsupport::sourceDir() / "scripts/test-cpu").string()};
    command.insert(command.end(), c.arguments.begin(), c.arguments.end());
    const testsupport::ProcessResult result = testsupport::runProcess(command, options);
    EXPECT_EQ(result.exitStatus, c.status);
    ASSERT_GE(result.standardError.size(), c.said.size()) << result.standardError;
    EXPECT_EQ(result.standardError.substr(result.standardError.size() - c.said.size()), c.said) << result.standardError;
    EXPECT_EQ(result.standardError.find("Traceback"), std::string::npos) << result.standardError;
  }
}

}  // namespace
