// The speaking road end to end: an agent's hook runs voice.sh, the real player plays through a
// private PulseAudio null sink whose monitor is recorded with parec. The speech server and the
// island are the built programs when the build has them (the server over a demo voice made by
// tools/make-demo-voice, the island on a private Xvfb display with a session bus), otherwise the
// stand-ins of tests/app/stand-ins.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "tests/support/ChildProcess.hpp"
#include "tests/support/Network.hpp"
#include "tests/support/PcmSamples.hpp"
#include "tests/support/LandedReplies.hpp"
#include "tests/support/Polling.hpp"
#include "tests/support/ProjectPaths.hpp"
#include "tests/support/PulseServer.hpp"
#include "tests/support/TempDir.hpp"
#include "tests/support/VoiceFolderLayout.hpp"

namespace corvane::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testsupport::ProcessOptions;
using testsupport::readFile;

std::string script() { return (testsupport::sourceDir() / "app/resources/voice.sh").string(); }

using testsupport::waitFor;

std::string readOr(const fs::path& path) {
  std::error_code error;
  if (!fs::exists(path, error)) return "";
  try {
    return readFile(path);
  } catch (const std::exception&) {
    return "";
  }
}

std::size_t lineCount(const std::string& text) { return std::count(text.begin(), text.end(), '\n'); }

// The span from the first to the last sample louder than `threshold` (in samples).
std::pair<std::size_t, std::size_t> audibleSpan(const std::vector<float>& samples, float threshold) {
  std::size_t first = samples.size(), last = 0;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (std::abs(samples[i]) > threshold) {
      first = std::min(first, i);
      last = i;
    }
  }
  return {first, last};
}

// Seconds of digital silence (runs of 10 ms or more) between `first` and `last`. A sink fed too
// slowly on a busy machine plays such runs in the middle of speech; the speech itself has none.
double silentSeconds(const std::vector<float>& samples, std::size_t first, std::size_t last) {
  constexpr float quantum = 1.5f / 32768;
  constexpr std::size_t shortest = 240;
  std::size_t silent = 0, run = 0;
  for (std::size_t i = first; i <= last && i < samples.size(); ++i) {
    if (std::abs(samples[i]) < quantum) {
      ++run;
      continue;
    }
    if (run >= shortest) silent += run;
    run = 0;
  }
  return double(silent) / 24000;
}

std::string claudeTranscript(const std::string& text) {
  const json prompt = {{"type", "user"}, {"message", {{"role", "user"}, {"content", "Report"}}}};
  const json answer = {{"type", "assistant"},
                       {"message", {{"role", "assistant"}, {"content", json::array({{{"type", "text"}, {"text", text}}})}}}};
  return prompt.dump() + "\n" + answer.dump() + "\n";
}

class VoiceRoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(testsupport::programDir() / "purlsound"));
    pulse_ = std::make_unique<testsupport::PulseServer>();
    environment_ = pulse_->clientEnvironment();
    environment_["HOME"] = (root_ / "home").string();
    environment_["XDG_DATA_HOME"] = (root_ / "data").string();
    environment_["CORVANE_PORT"] = std::to_string(port_.number());
    environment_["CORVANE_BIN"] = testsupport::programDir().string();
    environment_["VOICE_WAIT"] = std::nullopt;
    environment_["WAYLAND_DISPLAY"] = std::nullopt;
    environment_["DISPLAY"] = std::nullopt;
    environment_["FAKE_ISLAND_LOG"] = (root_ / "island.log").string();

    const auto standIns = testsupport::sourceDir() / "tests/app/stand-ins";
    if (fs::exists(testsupport::programDir() / "corvane-rivaru") &&
        fs::exists(testsupport::programDir() / "make-demo-voice")) {
      ProcessOptions options;
      options.timeout = 300s;
      const auto made = testsupport::runProcess(
          {(testsupport::programDir() / "make-demo-voice").string(), (root_ / "voice").string()}, options);
      ASSERT_EQ(made.exitStatus, 0) << made.standardError;
      // The built server is used once it can prepare the demo voice; until its engine is complete
      // the road runs on the stand-in server, and the test says so.
      const auto prepared = testsupport::runProcess(
          {(testsupport::programDir() / "corvane-rivaru").string(), (root_ / "voice").string(), "--download"}, options);
      realServer_ = prepared.exitStatus == 0;
      if (!realServer_) std::cout << "built corvane-rivaru cannot prepare the demo voice yet: " << prepared.standardError;
    }
    if (realServer_) {
      environment_["CORVANE_MODELS"] = (root_ / "voice").string();
    } else {
      environment_["CORVANE_RIVARU"] = (standIns / "corvane-rivaru").string();
      environment_["CORVANE_MODELS"] = (root_ / "models").string();
      testsupport::layOutVoiceFolder(root_ / "models");
      environment_["FAKE_BYTES_PER_CHAR"] = "480";
    }
    if (!fs::exists(testsupport::programDir() / "brimlight")) {
      environment_["CORVANE_BRIMLIGHT"] = (standIns / "brimlight").string();
      environment_["DISPLAY"] = ":99";  // the stand-in island needs no display; the script only asks whether one exists
    } else {
      startDisplay();
    }
  }

  void TearDown() override {
    run({"stop"});
    // The server the script started, if it still runs (its pid may have gone to another process).
    const std::string server = readOr(state() / ".server");
    if (!server.empty() && readOr("/proc/" + server + "/cmdline").find("corvane-rivaru") != std::string::npos) {
      ::kill(std::stoi(server), SIGTERM);
    }
  }

  void startDisplay() {
    realIsland_ = true;
    // Xvfb picks a free display number and prints it.
    display_ = std::make_unique<testsupport::BackgroundProcess>(
        std::vector<std::string>{"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1512x982x24"});
    const auto display = display_->readLine(60s);
    ASSERT_TRUE(display.has_value()) << "Xvfb did not start";
    environment_["DISPLAY"] = ":" + *display;
    const auto address = "unix:path=" + (root_ / "bus").string();
    bus_ = std::make_unique<testsupport::BackgroundProcess>(
        std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--address=" + address});
    environment_["DBUS_SESSION_BUS_ADDRESS"] = address;
    ProcessOptions probe;
    probe.environment = environment_;
    probe.timeout = 30s;
    ASSERT_TRUE(waitFor([&] { return testsupport::runProcess({"xdpyinfo"}, probe).exitStatus == 0; }, 60s));
  }

  fs::path state() const { return root_ / "data/Corvane"; }

  testsupport::ProcessResult run(const std::vector<std::string>& arguments, const std::string& input = "") {
    ProcessOptions options;
    options.environment = environment_;
    options.standardInput = input;
    options.timeout = 60s;
    std::vector<std::string> argv = {"setsid", "-w", "bash", script()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    auto result = testsupport::runProcess(argv, options);
    // The stop hook's reply is in place a moment after it returns: what a test reads next is there.
    if (!arguments.empty() && arguments[0] == "stop-hook") {
      EXPECT_TRUE(testsupport::waitForLandedReplies(state() / "replies"));
    }
    return result;
  }

  bool islandShown() const {
    if (!realIsland_) {
      const std::string log = readOr(root_ / "island.log");
      return log.find("start ") != std::string::npos && log.find("term ") == std::string::npos;
    }
    const std::string island = readOr(state() / ".island");
    if (island.empty()) return false;
    ProcessOptions options;
    options.environment = environment_;
    options.timeout = 30s;
    return testsupport::runProcess({"xdotool", "search", "--onlyvisible", "--pid", island}, options).exitStatus == 0;
  }

  testsupport::TempDir root_{"voice-road"};
  testsupport::ReservedLoopbackPort port_;  // the speech server's
  std::unique_ptr<testsupport::PulseServer> pulse_;
  std::unique_ptr<testsupport::BackgroundProcess> display_, bus_;
  std::map<std::string, std::optional<std::string>> environment_;
  bool realServer_ = false, realIsland_ = false;
};

TEST_F(VoiceRoadTest, AHookedReplyIsHeardOnTheSinkWhileTheStateFolderFollowsIt) {
  const auto recording = root_ / "recording.raw";
  ProcessOptions recorderOptions;
  recorderOptions.environment = environment_;
  testsupport::BackgroundProcess recorder(
      {"sh", "-c",
       "exec parec -d " + pulse_->monitorName() + " --format=s16le --rate=24000 --channels=1 --latency-msec=10 > " +
           recording.string()},
      recorderOptions);
  ASSERT_TRUE(waitFor(
      [&] {
        ProcessOptions options;
        options.environment = environment_;
        const auto listed = testsupport::runProcess({"pactl", "list", "short", "source-outputs"}, options);
        return lineCount(listed.standardOutput) >= 2;
      },
      60s));

  // Long enough that a loaded machine starts the island well before the reply ends.
  const std::string reply =
      "I fixed the parser. Nested lists now work, and every test passes. The old workaround in the lexer is gone, "
      "and the build is quicker than it was this morning.";
  const auto transcript = root_.write("transcript.jsonl", claudeTranscript(reply));
  const json hook = {{"session_id", "road"}, {"transcript_path", transcript.string()}, {"cwd", "/work/parser"}};
  ASSERT_EQ(run({"stop-hook"}, hook.dump()).exitStatus, 0);
  EXPECT_EQ(readOr(state() / "replies/road.txt"), reply);

  // The island is looked for on a thread of its own, so the position samples stay dense.
  std::atomic<bool> sawIsland = false, done = false;
  std::thread islandWatch([&] {
    while (!done && !sawIsland) {
      if (fs::exists(state() / "playpos")) sawIsland = islandShown();
      std::this_thread::sleep_for(10ms);
    }
  });
  bool sawSpeaking = false;
  std::vector<long long> positions;
  const bool ended = waitFor(
      [&] {
        sawSpeaking = sawSpeaking || readOr(state() / "speaking") == "road";
        const std::string pos = readOr(state() / "playpos");
        if (!pos.empty() && (positions.empty() || std::stoll(pos) > positions.back())) positions.push_back(std::stoll(pos));
        return lineCount(readOr(state() / "history.jsonl")) == 1 && !fs::exists(state() / "speaking");
      },
      realServer_ ? 240s : 60s);
  done = true;
  islandWatch.join();
  ASSERT_TRUE(ended) << readOr(state() / "voice.log");
  // The sink's monitor lags behind the player: the recording goes on until a second of silence
  // follows the last sound (longer than a pause between sentences).
  EXPECT_TRUE(waitFor([&] { return testsupport::soundThenSilence(readOr(recording), 24000); }, 60s, 50ms))
      << "the recording has no sound, or no second of silence after it";
  recorder.stop();

  EXPECT_TRUE(sawSpeaking);
  EXPECT_TRUE(sawIsland) << "the island is shown while the reply plays";
  EXPECT_FALSE(fs::exists(state() / "playpos"));
  ASSERT_GE(positions.size(), 5u) << "playpos grows while the reply plays";
  const auto streamBytes = fs::file_size(state() / "stream.pcm");
  EXPECT_EQ(static_cast<std::uintmax_t>(positions.back()), streamBytes);

  // What reached the sink lasts as long as the synthesised speech, give or take the player's
  // lead-in and fade.
  const auto recorded = testsupport::samplesOfPcm(readFile(recording));
  const float loudest = std::abs(*std::max_element(recorded.begin(), recorded.end(),
                                                   [](float a, float b) { return std::abs(a) < std::abs(b); }));
  ASSERT_GT(loudest, 0.02f) << "nothing audible reached the sink";
  const auto [first, last] = audibleSpan(recorded, 0.05f * loudest);
  const double heardSeconds = double(last - first) / 24000;
  const auto synthesised = testsupport::samplesOfPcm(readFile(state() / "stream.pcm"));
  const auto [sFirst, sLast] = audibleSpan(synthesised, 0.05f * std::abs(*std::max_element(
                                                                synthesised.begin(), synthesised.end(),
                                                                [](float a, float b) { return std::abs(a) < std::abs(b); })));
  const double synthesisedSeconds = double(sLast - sFirst) / 24000;
  // Gaps the sink played while the player waited for the server are not speech: what is left must
  // last as long as what was synthesised, and nothing may be cut off.
  const double insertedSilence =
      std::max(0.0, silentSeconds(recorded, first, last) - silentSeconds(synthesised, sFirst, sLast));
  EXPECT_GE(heardSeconds, synthesisedSeconds - 0.25) << "heard " << heardSeconds << " s of " << synthesisedSeconds << " s";
  EXPECT_NEAR(heardSeconds - insertedSilence, synthesisedSeconds, 0.25)
      << "heard " << heardSeconds << " s (" << insertedSilence << " s of it silence the speech does not have) of "
      << synthesisedSeconds << " s";

  const auto history = json::parse(readOr(state() / "history.jsonl"));
  EXPECT_EQ(history["project"], "parser");
  EXPECT_EQ(history["text"], reply);
}

TEST_F(VoiceRoadTest, StopDuringPlaybackEndsThePlayerAndTheIslandAtOnce) {
  std::string reply;
  for (int i = 0; i < 16; ++i) reply += "This is sentence " + std::to_string(i) + " of a reply that takes a while to say. ";
  const auto transcript = root_.write("transcript.jsonl", claudeTranscript(reply));
  const json hook = {{"session_id", "long"}, {"transcript_path", transcript.string()}, {"cwd", "/work/app"}};
  ASSERT_EQ(run({"stop-hook"}, hook.dump()).exitStatus, 0);
  ASSERT_TRUE(waitFor([&] { return fs::exists(state() / "playpos") && islandShown(); }, realServer_ ? 240s : 60s))
      << readOr(state() / "voice.log");

  ProcessOptions options;
  options.environment = environment_;
  const auto players = [&] {
    return testsupport::runProcess({"pgrep", "-f", "--", "--pos " + (state() / "playpos").string()}, options).standardOutput;
  };
  ASSERT_FALSE(players().empty());
  const std::string island = readOr(state() / ".island");
  ASSERT_FALSE(island.empty());
  // Player and island go at once: long before the rest of the reply (many seconds) would end.
  testsupport::ProcessResult stopped;
  std::thread stopper([&] { stopped = run({"stop"}); });
  EXPECT_TRUE(waitFor([&] { return players().empty(); }, 5s)) << "the player is gone";
  stopper.join();
  EXPECT_EQ(stopped.exitStatus, 0);
  EXPECT_FALSE(fs::exists(state() / "speaking"));
  EXPECT_FALSE(fs::exists(state() / "playpos"));
  EXPECT_TRUE(waitFor([&] { return !fs::exists("/proc/" + island); }, 5s)) << "the island ends";
}

}  // namespace
}  // namespace corvane::app
