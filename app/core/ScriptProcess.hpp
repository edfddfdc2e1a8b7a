#pragma once
// One run of a child process as the hook script is run: standard input written whole and then
// closed (or the null device), standard output collected or discarded, standard error discarded.
// Blocking: callers run it on a worker thread.

#include <QByteArray>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace corvane::app {

struct ScriptProcessRequest {
  std::vector<std::string> argv;  // argv[0] is the program's path
  // Environment entries ("NAME=value") for the child; none inherits the caller's environment.
  std::optional<std::vector<std::string>> environment;
  // Text for a standard-input pipe; none connects standard input to the null device.
  std::optional<QByteArray> input;
  bool captureOutput = false;
  // How long to wait for the child at most; on expiry its process group is ended and the output
  // read so far is kept. None waits as long as it runs.
  std::optional<std::chrono::milliseconds> timeout;
};

struct ScriptProcessResult {
  bool started = false;
  bool timedOut = false;
  bool inputDropped = false;  // the child closed its standard input before reading it all
  QByteArray output;
};

// Writing into a pipe whose reader has gone must not end the program: SIGPIPE is ignored for the
// whole process (once); children get the default action back.
void ignoreBrokenPipes();

// Runs the request to the child's exit. The output is what the child wrote until it exited; a
// background grandchild that keeps the pipe open does not hold the caller up.
ScriptProcessResult runScriptProcess(const ScriptProcessRequest& request);

// The caller's environment with VOICE_APP set to `frontApp`, replacing an entry of that name.
std::vector<std::string> environmentWithVoiceApp(const std::string& frontApp);

}  // namespace corvane::app
