// The build-time script's command line: what it cannot measure is refused before anything is
// cloned or built, with the reason and the usage (status 2), not bash's 'unbound variable' or
// git's 'Needed a single revision'.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.hpp"
#include "tests/support/ProjectPaths.hpp"
#include "tests/support/TempDir.hpp"

namespace {

TEST(BuildTimeTest, WhatCannotBeMeasuredIsRefusedWithTheUsage) {
  const std::string root = testsupport::sourceDir().string();
  // The first case passes no argument at all, and the script still has to quote it as ''. Where an
  // option is the last word, its missing value is what gets refused.
  const struct {
    std::vector<std::string> arguments;
    std::string said;
  } cases[] = {
      {{}, "build-time: the first argument is cold or warm, not ''\n"},
      {{"hot"}, "build-time: the first argument is cold or warm, not 'hot'\n"},
      {{"cold", "--cores"}, "build-time: --cores takes a value\n"},
      {{"warm", "--cache"}, "build-time: --cache takes a value\n"},
      {{"cold", "--commit"}, "build-time: --commit takes a value\n"},
      {{"cold", "--commit", "no-such-revision"}, "build-time: --commit no-such-revision names no commit of " + root + "\n"},
      {{"cold", "--fast"}, "build-time: unknown option --fast\n"},
  };
  const testsupport::TempDir temporary{"build-time"};
  testsupport::ProcessOptions options;
  // Temporary files of every run go to this one folder, which starts empty, so a single look after
  // the loop covers all the cases.
  options.environment = {{"TMPDIR", temporary.path().string()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.said);
    std::vector<std::string> command = {"/bin/bash", root + "/scripts/build-time"};
    command.insert(command.end(), c.arguments.begin(), c.arguments.end());
    const testsupport::ProcessResult result = testsupport::runProcess(command, options);
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_EQ(result.standardOutput, "");
    // The whole stream is compared, not searched, so a stray line from bash or git before or after
    // the reason fails the case too.
    EXPECT_EQ(result.standardError, c.said +
                                        "usage: scripts/build-time cold|warm [--cores <list>] [--commit <rev>] "
                                        "[--cache <folder>] [--record]\n");
  }
  // The unknown revision matters most here: it has to be looked up in the existing repository,
  // without a clone to search.
  EXPECT_TRUE(std::filesystem::is_empty(temporary.path())) << "a clone was begun";
}

}  // namespace
