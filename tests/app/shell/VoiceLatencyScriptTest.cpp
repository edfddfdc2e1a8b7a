// scripts/voice-latency (the speaking road's latency for `make bench`) in its --stand-in mode: the
// built player on the script's own sound server, the test stand-in for the speech server. One
// trial is timed, and the script says nothing but its figures while it waits for the history.
#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.hpp"
#include "tests/support/ProjectPaths.hpp"
#include "tests/support/TempDir.hpp"

namespace {

TEST(VoiceLatencyScriptTest, OneTrialIsTimedWithoutAWordOnStandardError) {
  const testsupport::TempDir temporary{"voice-latency"};
  testsupport::ProcessOptions options;
  options.timeout = std::chrono::seconds(240);
  // Everything the script makes goes below this test's folder; no desktop, no summariser.
  options.environment = {{"TMPDIR", temporary.path().string()}, {"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt},
                         {"PULSE_SERVER", std::nullopt}, {"XDG_DATA_HOME", std::nullopt}, {"VOICE_LATENCY_JSON", std::nullopt}};
  const auto result = testsupport::runProcess(
      {"/bin/bash", (testsupport::sourceDir() / "scripts/voice-latency").string(), testsupport::binaryDir().string(), "1", "--stand-in"},
      options);
  ASSERT_EQ(result.exitStatus, 0) << result.standardOutput << result.standardError;
  EXPECT_TRUE(std::regex_search(result.standardOutput,
                                std::regex("median trial: writer [0-9.]+ ms, server request [0-9.]+ ms, player start [0-9.]+ ms, "
                                           "total [0-9.]+ ms")))
      << result.standardOutput;
  EXPECT_EQ(result.standardError, "");
}

// What cannot be timed fails before anything starts, saying why: a build folder without the
// programs (status 1), a count of trials that is no whole number above 0, an unknown option
// (status 2, with the usage).
TEST(VoiceLatencyScriptTest, WhatCannotBeTimedFailsSayingWhy) {
  const testsupport::TempDir temporary{"voice-latency"};
  std::filesystem::create_directories(temporary.path() / "empty/bin");
  const std::string empty = (temporary.path() / "empty").string();
  const std::string built = testsupport::binaryDir().string();
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string said;
  };
  const Case cases[] = {
      {{empty, "1"}, 1,
       "voice-latency: needs corvane-rivaru, purlsound and make-demo-voice built in " + empty +
           "/bin: build them with make build (or give --stand-in)\n"},
      {{built, "0", "--stand-in"}, 2, "voice-latency: trials must be a whole number from 1 to 9999, not '0'\n"},
      {{built, "five", "--stand-in"}, 2, "voice-latency: trials must be a whole number from 1 to 9999, not 'five'\n"},
      {{built, "1", "--stand"}, 2, "voice-latency: unknown option '--stand'\n"},
  };
  testsupport::ProcessOptions options;
  options.environment = {{"TMPDIR", temporary.path().string()}, {"VOICE_LATENCY_JSON", std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    std::vector<std::string> command = {"/bin/bash", (testsupport::sourceDir() / "scripts/voice-latency").string()};
    command.insert(command.end(), c.arguments.begin(), c.arguments.end());
    const auto result = testsupport::runProcess(command, options);
    EXPECT_EQ(result.exitStatus, c.status) << result.standardOutput << result.standardError;
    EXPECT_EQ(result.standardOutput, "");
    const std::string usage = c.status == 2 ? "usage: scripts/voice-latency [build folder] [trials] [--stand-in]\n" : "";
    EXPECT_EQ(result.standardError, c.said + usage);
  }
  // Nothing was started: no work folder is left or made.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(temporary.path()), std::filesystem::directory_iterator()), 1);
}

}  // namespace
