/*
 * Runs a PulseAudio daemon as a child process whose home, runtime folder and socket all lie in one
 * temporary folder. The constructor returns only once `pactl info` has been answered, so the other
 * methods can count on a live server. Each pactl call and the clock recording use
 * clientEnvironment(), which leads them to the private socket. Teardown runs in the order resume,
 * recording, daemon.
 */
#include "tests/support/PulseServer.hpp"

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <stdexcept>
#include <thread>

namespace testsupport {

PulseServer::PulseServer(int sampleRate, int channels, const std::vector<std::string>& modules, bool clocked)
    : folder_("corvane-pulse") {
  std::filesystem::create_directories(folder_ / "runtime");
  ProcessOptions options;
  options.environment = {{"HOME", folder_.path().string()},
                         {"XDG_RUNTIME_DIR", (folder_ / "runtime").string()},
                         {"XDG_CONFIG_HOME", (folder_ / "config").string()},
                         {"PULSE_SERVER", std::nullopt},
                         {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
                         {"DISPLAY", std::nullopt}};
  // `-n` skips the default startup script, so just the modules named here are loaded; the negative
  // idle time keeps the daemon alive between clients, and auth-anonymous spares them a cookie.
  std::vector<std::string> argv = {
      "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "--log-target=stderr",
      "--log-level=error",
      "-L", "module-null-sink sink_name=" + sinkName() + " rate=" + std::to_string(sampleRate) +
                " channels=" + std::to_string(channels),
      "-L", "module-native-protocol-unix socket=" + (folder_ / "native").string() + " auth-anonymous=1"};
  for (const auto& module : modules) {
    argv.push_back("-L");
    argv.push_back(module);
  }
  daemon_ = std::make_unique<BackgroundProcess>(argv, options);

  ProcessOptions probe;
  probe.environment = clientEnvironment();
  probe.timeout = std::chrono::seconds(30);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    // The socket file alone does not prove that the server answers, so pactl has to succeed too.
    if (std::filesystem::exists(folder_ / "native") && runProcess({"pactl", "info"}, probe).exitStatus == 0) {
      if (clocked) keepClocked(probe);
      return;
    }
    // A daemon that has already exited, on a bad module for example, ends the wait before the 60
    // seconds are over.
    if (!daemon_->running()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  daemon_.reset();
  throw std::runtime_error("the private PulseAudio daemon did not start");
}

void PulseServer::keepClocked(const ProcessOptions& client) {
  // An idle null sink renders in two-second blocks, so a new stream could wait that long for its
  // first block. A low-latency recording of the monitor keeps the sink running in 10 ms blocks;
  // a suspend and resume restarts its clock at once.
  clock_ = std::make_unique<BackgroundProcess>(
      std::vector<std::string>{"sh", "-c",
                               "exec parec -d " + monitorName() + " --latency-msec=10 --format=s16le > /dev/null"},
      client);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The restart below should find the recording already attached. If it never appears, the code
  // goes on after the deadline without an error.
  while (std::chrono::steady_clock::now() < deadline &&
         runProcess({"pactl", "list", "short", "source-outputs"}, client).standardOutput.empty()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  runProcess({"pactl", "suspend-sink", sinkName(), "1"}, client);
  runProcess({"pactl", "suspend-sink", sinkName(), "0"}, client);
}

std::optional<PulseServer::SinkLatency> PulseServer::sinkLatency() const {
  ProcessOptions client;
  client.environment = clientEnvironment();
  client.timeout = std::chrono::seconds(30);
  const std::string listed = runProcess({"pactl", "list", "sinks"}, client).standardOutput;
  // "Latency: 1234 usec, configured 20000 usec"
  static const std::regex latency(R"(Latency:\s*([0-9]+)\s*usec,\s*configured\s*([0-9]+)\s*usec)");
  std::smatch match;
  // The search takes the first match, so the first sink pactl lists is the one reported.
  if (!std::regex_search(listed, match, latency)) return std::nullopt;
  return SinkLatency{std::stoll(match[1].str()), std::stoll(match[2].str())};
}

void PulseServer::freeze() {
  // The flag changes only when the signal was delivered, so repeated calls do nothing.
  if (!frozen_ && ::kill(daemon_->pid(), SIGSTOP) == 0) frozen_ = true;
}

void PulseServer::resume() {
  if (frozen_ && ::kill(daemon_->pid(), SIGCONT) == 0) frozen_ = false;
}

PulseServer::~PulseServer() {
  // A stopped process does not act on a termination request until it is continued, so this comes
  // first.
  resume();
  clock_.reset();
  daemon_.reset();
}

// Must name the same path as the `socket=` argument in the constructor.
std::string PulseServer::address() const { return "unix:" + (folder_ / "native").string(); }

std::map<std::string, std::optional<std::string>> PulseServer::clientEnvironment() const {
  return {{"PULSE_SERVER", address()},
          {"HOME", folder_.path().string()},
          {"XDG_RUNTIME_DIR", (folder_ / "runtime").string()},
          {"XDG_CONFIG_HOME", (folder_ / "config").string()}};
}

}  // namespace testsupport
