// CPU used by the idle tray app: Corvane runs on a private X display with a session bus and a
// private sound server (so that its microphone watch has a server to watch), its duck on the
// desktop, no reading and nothing changing, with the real hook script (voice.sh from the source
// tree, which the app runs at start to set up its state folder). One iteration is 60 s, measured
// from 5 s after the start. `cpu_percent` is the app's own CPU time (user + system, all threads) as
// a share of one core. The programs the app starts when idle -- the on-device model check and the
// hook script's set-up -- run and end within its first second, before the measure, so there is no
// children's share to report.
// APP_IDLE_PROGRAM=<path> measures another build of the app (e.g. main's, to compare).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "tests/support/ChildProcess.hpp"
#include "tests/support/DesktopSession.hpp"
#include "tests/support/ProcessCpuTime.hpp"
#include "tests/support/ProjectPaths.hpp"
#include "tests/support/PulseServer.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using namespace std::chrono_literals;

void BM_AppIdle(benchmark::State& state) {
  if (!testsupport::DesktopSession::available()) {
    state.SkipWithError("Xvfb or dbus-daemon is missing");
    return;
  }
  testsupport::DesktopSession desktop;
  testsupport::PulseServer pulse;
  testsupport::TempDir home;
  // Not a first run: no settings window opens at start.
  home.write("home/.config/com.morvessa.corvane.ini", "[General]\nsetupShown=true\n");
  const auto script = testsupport::sourceDir() / "app/resources/voice.sh";
  testsupport::ProcessOptions options;
  options.environment = desktop.clientEnvironment();
  for (const auto& [name, value] : pulse.clientEnvironment()) options.environment[name] = value;
  options.environment["HOME"] = (home / "home").string();
  for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"}) {
    options.environment[name] = std::nullopt;
  }
  options.environment["CORVANE_VOICE_SH"] = script.string();
  const char* other = std::getenv("APP_IDLE_PROGRAM");
  const std::string program = other != nullptr && *other != '\0' ? other : (testsupport::programDir() / "Corvane").string();
  testsupport::BackgroundProcess app({program}, options);
  std::this_thread::sleep_for(5s);  // start-up is not part of the measure
  for (auto _ : state) {
    const double before = testsupport::processCpuSeconds(app.pid());
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(60s);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["cpu_percent"] = 100.0 * (testsupport::processCpuSeconds(app.pid()) - before) / wall;
  }
  if (!app.running()) state.SkipWithError("the app ended during the measure");
  app.stop();
}

BENCHMARK(BM_AppIdle)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
