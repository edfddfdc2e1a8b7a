// scripts/voice-latency (the speaking road's latency for `make bench`) in its --stand-in mode: the
// built player on the script's own sound server, the test stand-in for the speech server. One
// trial is timed, and the script says nothing but its figures while it waits for the history.
#include <gtest/gtest.h>

#include <regex>
#include <string>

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

}  // namespace
