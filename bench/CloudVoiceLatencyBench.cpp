// The listener's wait on the cloud voice: from an agent's hook (`voice.sh stop-hook`, a Codex Stop
// hook that brings its reply, read in full so no writer is on the way) to the first sound, through
// tests/app/fake-speech-api standing in for OpenRouter's speech endpoint with 50 ms of simulated
// network latency before its answer, streaming 20 ms pieces of audio. The "first sound" is the
// moment the player receives its first audio bytes (the player is a small script that notes it:
// the real player's own start and lead-in are the player's figures). The figure that matters is how
// much the script adds after the service's own first byte. The player notes the moment with a
// shell builtin, so that no process start of the measuring is counted.
// CloudVoiceFirstSound/before times, in the same minute, the script before its first sound was
// brought close to the first byte (the parent of commit 71c95ff, read with git; skipped outside a
// git checkout), or that of the revision CLOUD_VOICE_BEFORE names.
// Manual time: one iteration is one hook run, timed from its start to the first sound.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support/ChildProcess.hpp"
#include "tests/support/ProjectPaths.hpp"
#include "tests/support/TempDir.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

double epochSeconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string readOr(const fs::path& path) {
  try {
    return fs::exists(path) ? testsupport::readFile(path) : std::string();
  } catch (const std::exception&) {
    return {};
  }
}

struct CloudRoad {
  explicit CloudRoad(fs::path voiceScript) : script(std::move(voiceScript)) { start(); }

  testsupport::TempDir root{"cloud-latency"};
  std::unique_ptr<testsupport::BackgroundProcess> api;
  std::string url;
  std::string payload;
  fs::path script;

  void start() {
    root.write("plan.json", json{{"answers", json::array({{{"latency", 0.05}, {"piece", 960}, {"gap", 0.02}}})}}.dump());
    root.write("api.key", "sk-or-v1-latency");
    const auto player = root.write(
        "bin/first-sound", "#!/bin/bash\nhead -c 2 >/dev/null && printf '%s\\n' \"${EPOCHREALTIME/,/.}\" >>\"$FIRST_SOUND_LOG\"\nexec cat >/dev/null\n");
    fs::permissions(player, fs::perms::owner_all);
    fs::create_directories(root / "home");
    api = std::make_unique<testsupport::BackgroundProcess>(std::vector<std::string>{
        "/usr/bin/python3", (testsupport::sourceDir() / "tests/app/fake-speech-api").string(), (root / "api.jsonl").string(),
        (root / "plan.json").string(), (root / "api.key").string()});
    const auto ready = api->readLine(30s);
    if (ready && ready->rfind("READY ", 0) == 0) url = "http://127.0.0.1:" + ready->substr(6) + "/api/v1/audio/speech";
    payload = json{{"session_id", "c0de"}, {"transcript_path", (root / "rollout.jsonl").string()}, {"cwd", "/home/u/parser"},
                   {"hook_event_name", "Stop"},
                   {"last_assistant_message", "The parser now reads nested lists. Every test passes; shall I go on?"}}
                  .dump();
    run("on");
    run("full");
    run("engine", "cloud");
    run("apikey", "openrouter", "sk-or-v1-latency");
  }

  testsupport::ProcessResult run(const std::string& command, const std::string& argument = "", const std::string& input = "") const {
    testsupport::ProcessOptions options;
    options.environment = {{"HOME", (root / "home").string()},
                           {"XDG_DATA_HOME", (root / "data").string()},
                           {"CORVANE_BIN", (root / "bin").string()},
                           {"CORVANE_PURLSOUND", (root / "bin/first-sound").string()},
                           {"CORVANE_OPENROUTER_SPEECH_URL", url},
                           {"FIRST_SOUND_LOG", (root / "first-sound").string()},
                           {"DISPLAY", std::nullopt},
                           {"WAYLAND_DISPLAY", std::nullopt},
                           {"VOICE_WAIT", std::nullopt},
                           {"VOICE_TIMINGS", std::nullopt}};
    options.standardInput = input;
    std::vector<std::string> argv = {"bash", script.string(), command};
    if (!argument.empty()) argv.push_back(argument);
    return testsupport::runProcess(argv, options);
  }
  bool readingOver() const { return !fs::exists(root / "data/Corvane/.speaker"); }
};

void CloudVoiceFirstSound(benchmark::State& state, bool before) {
  static CloudRoad now(testsupport::sourceDir() / "app/resources/voice.sh");
  static std::unique_ptr<CloudRoad> earlier;
  if (before && !earlier) {
    const char* revision = std::getenv("CLOUD_VOICE_BEFORE");
    const std::string before = revision != nullptr && *revision != '\0' ? revision : "71c95ff^";
    const auto old =
        testsupport::runProcess({"git", "-C", testsupport::sourceDir().string(), "show", before + ":app/resources/voice.sh"});
    if (old.exitStatus != 0 || old.standardOutput.empty()) {
      state.SkipWithError("the script of that revision cannot be read");
      return;
    }
    testsupport::TempDir& folder = now.root;
    earlier = std::make_unique<CloudRoad>(folder.write("before/voice.sh", old.standardOutput));
  }
  CloudRoad& road = before ? *earlier : now;
  if (road.url.empty()) {
    state.SkipWithError("the fake speech service did not start");
    return;
  }
  double serviceFirstByte = 0, added = 0;
  for (auto _ : state) {
    fs::remove(road.root / "first-sound");
    fs::remove(road.root / "api.jsonl");
    const double start = epochSeconds();
    road.run("stop-hook", "", road.payload);
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (readOr(road.root / "first-sound").empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    std::istringstream sound(readOr(road.root / "first-sound"));
    double heard = 0;
    sound >> heard;
    while (!road.readingOver() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    std::istringstream requests(readOr(road.root / "api.jsonl"));
    std::string first;
    std::getline(requests, first);
    if (heard == 0 || first.empty()) {
      state.SkipWithError("no sound came through the cloud voice");
      break;
    }
    const double firstByte = json::parse(first).value("first_byte_at", 0.0);
    state.SetIterationTime(heard - start);
    serviceFirstByte += (firstByte - start) * 1000;
    added += (heard - firstByte) * 1000;
  }
  state.counters["service_first_byte_ms"] = benchmark::Counter(serviceFirstByte, benchmark::Counter::kAvgIterations);
  state.counters["added_after_first_byte_ms"] = benchmark::Counter(added, benchmark::Counter::kAvgIterations);
}

BENCHMARK_CAPTURE(CloudVoiceFirstSound, now, false)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(CloudVoiceFirstSound, before, true)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
