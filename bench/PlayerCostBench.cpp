// What purlsound costs beside a peer that plays the same audio on the same private PulseAudio null
// sink, the two run alternately in the same minute, each figure as min / median / max:
//   BM_PlayerStart      audio ready -> first audible sample: the program is started with its
//                       standard input already holding audio (a tone, audible from its first
//                       sample) and the sink's monitor is watched for the first non-zero sample.
//                       Peer: pacat. purlsound plays its 0.25 s silent lead-in first.
//   BM_PlayerCpu/speed:100/monitor:<monitor>
//                       CPU time (user + system, the whole process from exec to exit) per second
//                       of speech-like audio played at speed 1.0 (`ours_ms_per_s`). Peer: pacat
//                       reading the file (`peer_ms_per_s`). Goal: ratio (our median over the
//                       peer's) <= 0.8. Beside each, the sound server's CPU time over the same run
//                       (`ours_server_ms_per_s`, `peer_server_ms_per_s`: the daemon's threads, to
//                       the nanosecond), and `with_server_ratio`: our player and the server over
//                       pacat and the server, medians (goal <= 1.0): a stream that makes the sink
//                       run at a short latency costs the server many wake-ups a second (beside
//                       them, medians of the wake-ups per audio second: `ours_wakeups_per_s`,
//                       `ours_server_wakeups_per_s`, `peer_...`: voluntary context switches of all
//                       the player's threads, of the server's). <monitor>
//                       1: the test server's 10-ms recording of the sink's monitor runs meanwhile
//                       (it keeps the sink at 10 ms whatever the streams ask, and costs the server
//                       itself); 0: no recording, the sink runs at the latency the stream asks for.
//   BM_PlayerCpu/speed:150/monitor:<monitor>
//                       the same at speed 1.5. Peer: sox's tempo effect writing a file, then
//                       pacat reading that file (pacat fed through a pipe wakes for every small
//                       read and costs many times what it costs from a file, which would flatter
//                       us). Goal: ratio <= 1.0.
// PLAYER_COST_ROUNDS sets the rounds of the CPU comparison (default 3; the start comparison runs
// twice as many); PLAYER_COST_PURLSOUND another purlsound program to measure.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/ChildRun.hpp"
#include "bench/Spread.hpp"
#include "tests/support/ProcessCpuTime.hpp"
#include "tests/support/ProjectPaths.hpp"
#include "tests/support/PulseServer.hpp"
#include "tests/support/SpeechLikeSignal.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRate = 24000;
constexpr double kCpuSeconds = 10.0;

int rounds() {
  const char* text = std::getenv("PLAYER_COST_ROUNDS");
  const int n = text ? std::atoi(text) : 3;
  return n > 0 ? n : 3;
}

void writeRaw(const std::filesystem::path& path, const std::vector<float>& samples) {
  std::vector<std::int16_t> pcm(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    pcm[i] = static_cast<std::int16_t>(std::clamp(samples[i], -1.0f, 1.0f) * 32767.0f);
  }
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(pcm.data()),
                                              static_cast<std::streamsize>(pcm.size() * 2));
}

// The private sound server, its environment exported to every child; `monitored`: with the
// test server's 10-ms recording of the sink's monitor.
struct Sound {
  explicit Sound(bool monitored = true) : server(kRate, 1, {}, monitored) {
    for (const auto& [name, value] : server.clientEnvironment()) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }
  testsupport::PulseServer server;
};

std::vector<std::string> pacat() { return {"pacat", "--format=s16le", "--rate=24000", "--channels=1"}; }
// PLAYER_COST_PURLSOUND names another purlsound to measure (an older build, to compare).
std::string purlsound() {
  const char* other = std::getenv("PLAYER_COST_PURLSOUND");
  return other && *other ? std::string(other) : (testsupport::programDir() / "purlsound").string();
}

// Watches the sink's monitor and notes the moment the first non-zero sample after arm() sounded.
class FirstSound {
 public:
  explicit FirstSound(const std::string& monitor) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    std::vector<std::string> argv = {"parec", "-d", monitor, "--format=s16le", "--rate=24000", "--channels=1",
                                     "--latency-msec=5", "--raw"};
    std::vector<char*> pointers;
    for (auto& a : argv) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    if (posix_spawnp(&pid_, "parec", &actions, nullptr, pointers.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    fd_ = fds[0];
    reader_ = std::jthread([this] { read(); });
  }
  ~FirstSound() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    reader_ = {};
    if (fd_ >= 0) ::close(fd_);
  }
  // True once the recording delivers blocks (a new recording stream is silent for a while).
  bool live(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return blocks_ > 2; });
  }
  void arm() {
    std::lock_guard lock(mutex_);
    armed_ = true;
    heard_.reset();
  }
  std::optional<Clock::time_point> wait(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return heard_.has_value(); });
    armed_ = false;
    return heard_;
  }

 private:
  void read() {
    std::vector<std::int16_t> block(120);
    for (;;) {
      const ssize_t n = ::read(fd_, block.data(), block.size() * 2);
      if (n <= 0) return;
      const auto now = Clock::now();
      const auto samples = static_cast<std::size_t>(n / 2);
      std::lock_guard lock(mutex_);
      ++blocks_;
      if (armed_ && !heard_) {
        for (std::size_t i = 0; i < samples; ++i) {
          if (block[i] != 0) {
            // The block arrived now; sample i sounded (samples - i) samples before its end.
            heard_ = now - std::chrono::duration_cast<Clock::duration>(
                               std::chrono::duration<double>(double(samples - i) / kRate));
            break;
          }
        }
      }
      changed_.notify_all();
    }
  }

  pid_t pid_ = -1;
  int fd_ = -1;
  std::mutex mutex_;
  std::condition_variable changed_;
  long blocks_ = 0;
  bool armed_ = false;
  std::optional<Clock::time_point> heard_;
  std::jthread reader_;
};

// Milliseconds from starting `argv` (standard input from `input`) to its first audible sample.
std::optional<double> startLatency(FirstSound& ear, const std::vector<std::string>& argv, const std::string& input) {
  std::vector<std::string> args = argv;
  std::vector<char*> pointers;
  for (auto& a : args) pointers.push_back(a.data());
  pointers.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  ear.arm();
  const auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, pointers[0], &actions, nullptr, pointers.data(), environ) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return std::nullopt;
  }
  posix_spawn_file_actions_destroy(&actions);
  const auto heard = ear.wait(std::chrono::seconds(5));
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  // Let the sink fall silent before the next start.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  if (!heard) return std::nullopt;
  return std::chrono::duration<double, std::milli>(*heard - start).count();
}

void BM_PlayerStart(benchmark::State& state) {
  Sound sound;
  testsupport::TempDir folder("player-cost");
  const auto tone = (folder / "tone.raw").string();
  std::vector<float> samples(kRate);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = float(0.3 * std::cos(2 * M_PI * 440 * double(i) / kRate));
  writeRaw(tone, samples);
  FirstSound ear(sound.server.monitorName());
  if (!ear.live(std::chrono::seconds(5))) return state.SkipWithError("the monitor recording did not start");
  std::vector<double> ours, peer;
  for (auto _ : state) {
    for (int round = 0; round < 2 * rounds(); ++round) {
      const auto a = startLatency(ear, {purlsound()}, tone);
      const auto b = startLatency(ear, pacat(), tone);
      if (!a || !b) return state.SkipWithError("a player was never heard");
      ours.push_back(*a);
      peer.push_back(*b);
    }
  }
  benchsupport::reportSpread(state, "ours_ms", ours);
  benchsupport::reportSpread(state, "pacat_ms", peer);
  state.counters["lead_in_ms"] = 250;
}
BENCHMARK(BM_PlayerStart)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// What one program and the sound server cost over its run, per second of audio: CPU time (ms) and
// wake-ups (voluntary context switches of all its threads, of the server's threads).
struct RunCost {
  std::vector<double> ownMs, serverMs, ownWakeups, serverWakeups;
};

// Runs `argv` with standard input from `input` (runMeasured), and notes its CPU time and wake-ups
// and the sound server's over the run, per second of audio; false when it failed.
bool measureWithServer(const std::vector<std::string>& argv, const std::string& input, int server, RunCost& into) {
  const double before = testsupport::runningThreadsCpuSeconds(server);
  const double wokenBefore = testsupport::runningThreadsVoluntarySwitches(server);
  const auto cost = benchsupport::runMeasured(argv, input);
  const double after = testsupport::runningThreadsCpuSeconds(server);
  const double wokenAfter = testsupport::runningThreadsVoluntarySwitches(server);
  if (!cost || cost->exitStatus != 0) return false;
  into.ownMs.push_back(1000.0 * cost->cpuSeconds / kCpuSeconds);
  into.serverMs.push_back(1000.0 * (after - before) / kCpuSeconds);
  into.ownWakeups.push_back(double(cost->voluntarySwitches) / kCpuSeconds);
  into.serverWakeups.push_back((wokenAfter - wokenBefore) / kCpuSeconds);
  return true;
}

void BM_PlayerCpu(benchmark::State& state) {
  const double speed = double(state.range(0)) / 100.0;
  Sound sound(state.range(1) == 1);
  testsupport::TempDir folder("player-cost");
  const auto speech = (folder / "speech.raw").string();
  writeRaw(speech, testsupport::speechLikeSignal(kCpuSeconds, 11));
  std::vector<std::string> ours = {purlsound()};
  std::vector<std::string> peer = pacat();
  if (speed != 1.0) {
    ours.insert(ours.end(), {"--speed", std::to_string(speed)});
    const auto stretched = (folder / "stretched.raw").string();
    peer = {"sh", "-c",
            "sox -t raw -r 24000 -e signed -b 16 -c 1 - -t raw -r 24000 -e signed -b 16 -c 1 '" + stretched +
                "' tempo " + std::to_string(speed) + " && pacat --format=s16le --rate=24000 --channels=1 < '" +
                stretched + "'"};
  }
  const int server = sound.server.pid();
  RunCost oursCost, peerCost;
  for (auto _ : state) {
    for (int round = 0; round < rounds(); ++round) {
      if (!measureWithServer(ours, speech, server, oursCost) || !measureWithServer(peer, speech, server, peerCost)) {
        return state.SkipWithError("a player failed");
      }
    }
  }
  benchsupport::reportSpread(state, "ours_ms_per_s", oursCost.ownMs);
  benchsupport::reportSpread(state, "peer_ms_per_s", peerCost.ownMs);
  benchsupport::reportSpread(state, "ours_server_ms_per_s", oursCost.serverMs);
  benchsupport::reportSpread(state, "peer_server_ms_per_s", peerCost.serverMs);
  using benchsupport::median;
  state.counters["ours_wakeups_per_s"] = median(oursCost.ownWakeups);
  state.counters["ours_server_wakeups_per_s"] = median(oursCost.serverWakeups);
  state.counters["peer_wakeups_per_s"] = median(peerCost.ownWakeups);
  state.counters["peer_server_wakeups_per_s"] = median(peerCost.serverWakeups);
  state.counters["ratio"] = median(oursCost.ownMs) / median(peerCost.ownMs);
  state.counters["with_server_ratio"] = (median(oursCost.ownMs) + median(oursCost.serverMs)) /
                                        (median(peerCost.ownMs) + median(peerCost.serverMs));
}
BENCHMARK(BM_PlayerCpu)
    ->ArgsProduct({{100, 150}, {1, 0}})
    ->ArgNames({"speed", "monitor"})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) { return benchsupport::measuredBenchmarkMain(argc, argv); }
