// Does the player keep its stream fed on a loaded machine? Plays speech into a private PulseAudio
// null sink through the player's whole chain while busy threads (four per core the benchmark may
// run on) keep every one of those cores loaded, and counts the times the sound device ran dry.
// Goal: 0. The benchmark keeps to the cores it was given (`make bench` gives it the last two;
// by hand: `taskset -c 6,7`); the sound server it starts inherits them. PLAYER_UNDERRUN_SECONDS sets the
// length of speech (default 60).

#include <benchmark/benchmark.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "player/Player.hpp"
#include "platform/audio/PulseOutput.hpp"
#include "tests/support/PulseServer.hpp"
#include "tests/support/SpeechLikeSignal.hpp"

namespace {

namespace audio = platform::audio;

// Busy threads per core: a load of about four times the cores, beyond the 11-15 on 8 cores at
// which readings were heard to drop out.
constexpr int kHogsPerCore = 4;

int coresGiven() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof(set), &set) != 0) return 1;
  return std::max(1, CPU_COUNT(&set));
}

double speechSeconds() {
  const char* text = std::getenv("PLAYER_UNDERRUN_SECONDS");
  const double seconds = text ? std::atof(text) : 60.0;
  return seconds > 0 ? seconds : 60.0;
}

void BM_PlayerUnderrunsUnderLoad(benchmark::State& state) {
  const double seconds = speechSeconds();
  const int cores = coresGiven();
  testsupport::PulseServer server;
  for (const auto& [name, value] : server.clientEnvironment()) {
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
    else ::unsetenv(name.c_str());
  }
  const auto format = audio::standardFormat(24000, 1);
  const std::vector<float> speech = testsupport::speechLikeSignal(seconds, 7);

  for (auto _ : state) {
    std::atomic<bool> stop{false};
    std::vector<std::jthread> hogs;
    for (int i = 0; i < kHogsPerCore * cores; ++i) {
      hogs.emplace_back([&stop] {
        volatile std::uint64_t spin = 0;
        while (!stop.load(std::memory_order_relaxed)) spin = spin + 1;
      });
    }
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    corvane::player::Options options;
    corvane::player::Player player(options, format, [&](int) {
      std::lock_guard lock(mutex);
      done = true;
      ended.notify_all();
    });
    auto output = std::make_unique<audio::PulseOutput>("corvane-bench");
    audio::PulseOutput& device = *output;
    player.engine().setOutput(std::move(output));
    player.start();
    // Speech arrives as the speech server sends it: a few seconds at a time, faster than real time.
    for (std::size_t at = 0; at < speech.size(); at += 24000 * 3) {
      const std::size_t frames = std::min<std::size_t>(24000 * 3, speech.size() - at);
      auto buffer = audio::makeBuffer(format, frames);
      buffer->setFrameLength(static_cast<std::uint32_t>(frames));
      std::copy_n(speech.begin() + std::ptrdiff_t(at), frames, audio::channelData(*buffer, 0));
      player.play(std::move(buffer));
    }
    player.endOfInput();
    {
      std::unique_lock lock(mutex);
      ended.wait_for(lock, std::chrono::duration<double>(seconds * 2 + 10), [&] { return done; });
    }
    stop = true;
    hogs.clear();
    state.counters["underruns"] = double(player.engine().outputUnderruns());
    state.counters["buffer_ms"] = double(device.bufferLength().count());
    player.engine().stop();
  }
  state.counters["audio_seconds"] = seconds;
  state.counters["loaded_cores"] = cores;
  state.counters["busy_threads"] = kHogsPerCore * cores;
}

}  // namespace

BENCHMARK(BM_PlayerUnderrunsUnderLoad)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
