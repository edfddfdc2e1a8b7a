// CPU used by the idle tray app: Corvane runs on a private X display with a session bus and a
// private sound server (so that its microphone watch has a server to watch), its duck on the
// desktop, no reading and nothing changing, with a stand-in hook script. One iteration is 60 s,
// measured from 5 s after the start. `cpu_percent` is the app's own CPU time (user + system, all
// threads) as a share of one core; `children_cpu_percent` that of the programs it started and
// waited for in that time (the on-device model check, the hook script).
// APP_IDLE_PROGRAM=<path> measures another build of the app (e.g. main's, to compare).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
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

// User plus system time of the children that process `pid` has waited for, in seconds.
double waitedChildrenCpuSeconds(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  double children = 0;
  // After the command: state is field 3; cutime and cstime are fields 16 and 17.
  for (int number = 3; number <= 17 && fields >> field; ++number) {
    if (number >= 16) children += std::stod(field);
  }
  return children / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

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
  const auto script = home.write("voice.sh", "cat >/dev/null\n");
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
    const double childrenBefore = waitedChildrenCpuSeconds(app.pid());
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(60s);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["cpu_percent"] = 100.0 * (testsupport::processCpuSeconds(app.pid()) - before) / wall;
    state.counters["children_cpu_percent"] = 100.0 * (waitedChildrenCpuSeconds(app.pid()) - childrenBefore) / wall;
  }
  if (!app.running()) state.SkipWithError("the app ended during the measure");
  app.stop();
}

BENCHMARK(BM_AppIdle)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
