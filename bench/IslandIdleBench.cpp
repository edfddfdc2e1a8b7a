// CPU used by an open island over 10 s of playback: brimlight runs on a private X display with
// a session bus, a caption file of several sentences and marks, while this program writes the
// play position every 0.05 s as the player does. One iteration = 10 s of playback; the counter
// `cpu_percent` is the island's CPU time (user + system) as a share of one core.

#include <benchmark/benchmark.h>

#include <fstream>
#include <thread>

#include "tests/support/ChildProcess.hpp"
#include "tests/support/DesktopSession.hpp"
#include "tests/support/ProcessCpuTime.hpp"
#include "tests/support/ProjectPaths.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using namespace std::chrono_literals;

void writeAtomically(const std::filesystem::path& path, const std::string& text) {
  const auto temporary = path.string() + ".tmp";
  std::ofstream(temporary) << text;
  std::filesystem::rename(temporary, path);
}

void BM_IslandOpenDuringPlayback(benchmark::State& state) {
  testsupport::DesktopSession desktop;
  testsupport::TempDir home;
  std::string captions, marks;
  for (int line = 0; line < 12; ++line) {
    captions += "Sentence number " + std::to_string(line) + " tells what changed in the parser and why it matters.\n";
    marks += std::to_string(line * 48000 * 4) + "\n";
  }
  home.write("captions.txt", captions);
  home.write("data/Corvane/marks", marks);
  home.write("data/Corvane/config", "SPEED=1.0\n");
  testsupport::ProcessOptions options;
  options.environment = desktop.clientEnvironment();
  options.environment["HOME"] = home.path().string();
  options.environment["XDG_DATA_HOME"] = (home / "data").string();
  options.environment["XDG_CONFIG_HOME"] = (home / "config").string();
  options.environment["XDG_CACHE_HOME"] = (home / "cache").string();
  options.environment["VOICE_SH"] = "/bin/true";
  testsupport::BackgroundProcess island(
      {(testsupport::programDir() / "brimlight").string(), "pts-0", "bench", (home / "captions.txt").string()}, options);
  std::this_thread::sleep_for(1s);  // start-up is not part of the measure

  const auto playpos = home / "data/Corvane/playpos";
  long long position = 0;
  writeAtomically(playpos, "0");
  std::this_thread::sleep_for(500ms);  // the opening animation
  for (auto _ : state) {
    const double before = testsupport::processCpuSeconds(island.pid());
    const auto start = std::chrono::steady_clock::now();
    for (int tick = 0; tick < 200; ++tick) {
      position += 2400;  // 0.05 s of 24 kHz 16-bit audio
      writeAtomically(playpos, std::to_string(position));
      std::this_thread::sleep_until(start + (tick + 1) * 50ms);
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["cpu_percent"] = 100.0 * (testsupport::processCpuSeconds(island.pid()) - before) / wall;
  }
  island.stop();
}

BENCHMARK(BM_IslandOpenDuringPlayback)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
