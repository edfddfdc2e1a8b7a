#pragma once
// A private PulseAudio daemon for tests: one null sink (24 kHz mono by default) whose monitor
// source records what is played, reachable only through a socket in a temporary folder. Started
// by the constructor, stopped by the destructor; the user's own sound server is never touched.
// By default a 10-ms recording of the monitor keeps the sink rendering in short blocks (see
// keepClocked); a server without it runs the sink at the latency its streams ask for, as a desktop's
// server with no recording would.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.hpp"
#include "tests/support/TempDir.hpp"

namespace testsupport {

class PulseServer {
 public:
  // Throws std::runtime_error when the daemon cannot be started within a few seconds. `modules`
  // are loaded as well ("module-stream-restore"); their files stay in the temporary folder.
  // `clocked`: whether the 10-ms recording keeps the sink's blocks short.
  explicit PulseServer(int sampleRate = 24000, int channels = 1, const std::vector<std::string>& modules = {},
                       bool clocked = true);
  ~PulseServer();
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  // "unix:<folder>/native", for PULSE_SERVER.
  std::string address() const;
  std::string sinkName() const { return "corvane_test"; }
  std::string monitorName() const { return sinkName() + ".monitor"; }
  // The environment a client of this server needs (PULSE_SERVER and private HOME/runtime dirs).
  std::map<std::string, std::optional<std::string>> clientEnvironment() const;

  // The daemon's process id (its CPU time is the sound server's cost).
  int pid() const { return daemon_->pid(); }
  // The sink's latency now and the latency it is configured to, in microseconds (as `pactl list
  // sinks` says them); nullopt when pactl says neither.
  struct SinkLatency {
    std::int64_t now = 0;
    std::int64_t configured = 0;
  };
  std::optional<SinkLatency> sinkLatency() const;

  // Stops the daemon (SIGSTOP) without closing anything, as a hung server would be; resume()
  // or the destructor continues it.
  void freeze();
  void resume();

 private:
  void keepClocked(const ProcessOptions& client);

  TempDir folder_;
  std::unique_ptr<BackgroundProcess> daemon_;
  std::unique_ptr<BackgroundProcess> clock_;  // a recording that keeps the sink's blocks short
  bool frozen_ = false;
};

}  // namespace testsupport
