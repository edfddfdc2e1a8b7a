// Replies that finish at once: each round starts ten Stop hooks 20 ms apart, every one starting a
// reading that takes over the one before, with the stand-in speech server, player and island of
// the hook script's tests (tests/app/stand-ins). Reported: how long a takeover holds the speaking
// lock (`lock_hold_ms` min/median/max over every takeover of every round, from the script's
// "takeover" and "taken-over" marks in VOICE_TIMINGS: the lock is taken just before the first and
// let go just before the second), how many readings gave up ("could not take over the speaker"),
// and in how many rounds the newest reply was the one heard last (`newest_last_rounds` of
// `rounds`; the newest is the reply stored last). Manual time: one iteration is one round, from its first hook until every reading has
// ended.

#include <benchmark/benchmark.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "bench/Spread.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/Network.hpp"
#include "tests/support/ProjectPaths.hpp"
#include "tests/support/TempDir.hpp"
#include "tests/support/VoiceFolderLayout.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr int kReplies = 10;

// The file's bytes; "" when it cannot be read (a process's file under /proc goes with it).
std::string readAll(const fs::path& path) {
  try {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  } catch (const std::exception&) {
    return "";
  }
}

struct Desk {
  testsupport::TempDir root{"speaker-takeover"};
  testsupport::ReservedLoopbackPort reserved;
  int port = reserved.number();

  Desk() {
    fs::create_directories(root / "home");
    fs::create_directories(root / "bin");
    for (const auto& entry : fs::directory_iterator(testsupport::sourceDir() / "tests/app/stand-ins")) {
      fs::copy_file(entry.path(), root / "bin" / entry.path().filename(), fs::copy_options::overwrite_existing);
    }
    testsupport::layOutVoiceFolder(root / "models");
  }
  ~Desk() {
    run("stop", "");
    const std::string server = readAll(state() / ".server");
    if (!server.empty() && readAll("/proc/" + server + "/cmdline").find("corvane-rivaru") != std::string::npos) {
      ::kill(std::stoi(server), SIGTERM);
    }
  }
  fs::path state() const { return root / "data/Corvane"; }
  fs::path timings() const { return root / "timings"; }

  testsupport::ProcessResult run(const std::string& command, const std::string& input) const {
    testsupport::ProcessOptions options;
    options.environment = {{"HOME", (root / "home").string()},
                           {"XDG_DATA_HOME", (root / "data").string()},
                           {"CORVANE_BIN", (root / "bin").string()},
                           {"CORVANE_PORT", std::to_string(port)},
                           {"CORVANE_MODELS", (root / "models").string()},
                           {"FAKE_PLAYER_LOG", (root / "player.log").string()},
                           {"FAKE_CAPTURE", "/dev/null"},
                           {"FAKE_ISLAND_LOG", (root / "island.log").string()},
                           {"FAKE_SUMWREN_PROMPT", (root / "prompt.txt").string()},
                           {"FAKE_BYTES_PER_CHAR", "960"},
                           {"FAKE_PLAY_RATE", std::to_string(48000 * 8)},
                           {"DISPLAY", ":99"},
                           {"WAYLAND_DISPLAY", std::nullopt},
                           {"VOICE_WAIT", std::nullopt},
                           {"PULSE_SERVER", "unix:" + (root / "no-sound-server").string()},
                           {"VOICE_TIMINGS", timings().string()}};
    options.standardInput = input;
    options.workingDirectory = root.path().string();
    return testsupport::runProcess(
        {"setsid", "-w", "bash", (testsupport::sourceDir() / "app/resources/voice.sh").string(), command}, options);
  }

  bool speakersRunning() const {
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const std::string arguments = readAll(entry.path() / "cmdline");
      if (arguments.find("__speak") != std::string::npos && arguments.find(root.path().string()) != std::string::npos) return true;
    }
    return fs::exists(state() / ".speaker");
  }

  // One reply's Stop hook input, its transcript written beside.
  std::string hookInput(const std::string& name) const {
    const json message = {{"type", "assistant"},
                          {"message", {{"role", "assistant"}, {"content", json::array({{{"type", "text"}, {"text", "This is " + name + "."}}})}}}};
    const auto transcript = root.write(name + ".jsonl", message.dump() + "\n");
    return json{{"session_id", name}, {"transcript_path", transcript.string()}, {"cwd", "/home/u/" + name}, {"hook_event_name", "Stop"}}.dump();
  }
};

void RepliesThatFinishAtOnce(benchmark::State& state) {
  Desk desk;
  desk.run("full", "");  // the text itself: no summariser on the way
  std::vector<double> holds;
  int rounds = 0, newestLast = 0;
  for (auto _ : state) {
    std::vector<std::string> inputs;
    for (int i = 0; i < kReplies; ++i) inputs.push_back(desk.hookInput("round" + std::to_string(rounds) + "-reply" + std::to_string(i)));
    fs::remove(desk.timings());
    const auto start = Clock::now();
    std::vector<std::thread> hooks;
    for (int i = 0; i < kReplies; ++i) {
      hooks.emplace_back([&, i] { desk.run("stop-hook", inputs[i]); });
      std::this_thread::sleep_for(20ms);
    }
    for (auto& hook : hooks) hook.join();
    while (desk.speakersRunning() && Clock::now() - start < 120s) std::this_thread::sleep_for(5ms);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    // The lock is exclusive, so each "taken-over" mark follows its own "takeover" mark.
    std::ifstream marks(desk.timings());
    double taken = -1;
    for (std::string event, at; marks >> event >> at;) {
      if (event == "takeover") taken = std::stod(at);
      if (event == "taken-over" && taken >= 0) holds.push_back((std::stod(at) - taken) * 1000);
    }
    // The newest reply is the one stored last (the latest modification time, as the app orders
    // them): the hooks run at once, so the order they were started in does not say.
    std::string newest;
    fs::file_time_type newestTime;
    for (int i = 0; i < kReplies; ++i) {
      const std::string name = "round" + std::to_string(rounds) + "-reply" + std::to_string(i);
      std::error_code error;
      const auto time = fs::last_write_time(desk.state() / "replies" / (name + ".txt"), error);
      if (!error && (newest.empty() || time > newestTime)) newest = name, newestTime = time;
    }
    std::string last;
    std::ifstream history(desk.state() / "history.jsonl");
    for (std::string line; std::getline(history, line);) last = line;
    newestLast += !last.empty() && json::parse(last)["text"] == "This is " + newest + ".";
    ++rounds;
  }
  benchsupport::reportSpread(state, "lock_hold_ms", holds);
  state.counters["rounds"] = rounds;
  state.counters["newest_last_rounds"] = newestLast;
  const std::string log = readAll(desk.state() / "voice.log");
  int gaveUp = 0;
  for (auto at = log.find("could not take over the speaker"); at != std::string::npos; at = log.find("could not take over the speaker", at + 1)) ++gaveUp;
  state.counters["gave_up"] = gaveUp;
}

BENCHMARK(RepliesThatFinishAtOnce)->UseManualTime()->Iterations(6)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
