#pragma once
// Runs a program to completion, feeding standard input and capturing standard output, standard
// error and the exit status; or starts one in the background (servers for tests) and stops it.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

struct ProcessResult {
  int exitStatus = -1;  // the exit code, or 128 + signal when killed by a signal
  std::string standardOutput;
  std::string standardError;
  bool timedOut = false;
};

struct ProcessOptions {
  std::string standardInput;
  std::map<std::string, std::optional<std::string>> environment;  // nullopt unsets
  std::optional<std::string> workingDirectory;
  std::chrono::milliseconds timeout{60'000};
};

// argv[0] is looked up in PATH when it has no slash.
ProcessResult runProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// `argv` as a command whose standard output is /dev/full, where every write fails as on a full
// disk: the shell runs it in its own place (exec) with that redirection.
std::vector<std::string> withOutputOnFullDisk(const std::vector<std::string>& argv);

// Where `program` is found in PATH (or `program` itself when it is an executable path); empty
// when it is not found.
std::string programPath(const std::string& program);

// True when `program` can be found in PATH (or is an executable path).
bool programAvailable(const std::string& program);

// A background process; killed (SIGTERM, then SIGKILL) and reaped when destroyed.
class BackgroundProcess {
 public:
  BackgroundProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});
  ~BackgroundProcess();
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;

  int pid() const noexcept { return pid_; }
  // Reads standard output until a line arrives or the timeout passes; nullopt on timeout or end.
  std::optional<std::string> readLine(std::chrono::milliseconds timeout);
  bool running();
  // Stops the process and returns its exit status.
  int stop();

 private:
  int pid_ = -1;
  int stdoutFd_ = -1;
  std::string pending_;
  std::optional<int> status_;
};

}  // namespace testsupport
