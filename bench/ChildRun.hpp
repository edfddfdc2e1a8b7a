#pragma once
// Runs a program as a child process for a benchmark and measures what the program itself cost:
// wall time, user and system CPU time (its own and its waited-for children's), its peak resident
// memory and the times its threads waited (voluntary context switches: its wake-ups).
//
// Peak memory: a child started straight from the benchmark would report the benchmark's own
// resident size as its peak (ru_maxrss keeps the high-water mark of the memory image that exec
// replaced). So the benchmark program re-runs itself as a small intermediary (`runMeasuredMain`,
// entered from main() before anything else), which forks and execs the program from its own
// small image and reports the child's figures on standard output. The floor this leaves is the
// intermediary's own image at the fork, a few megabytes.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace benchsupport {

inline constexpr const char* runMeasuredFlag = "--run-measured";

struct ChildCost {
  double wallSeconds = 0;
  double cpuSeconds = 0;  // user + system
  double peakMegabytes = 0;
  int exitStatus = -1;
  long voluntarySwitches = 0;  // all its threads'
};

// The path of the running benchmark program.
inline std::string selfPath() {
  std::vector<char> path(4096);
  const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
  return n > 0 ? std::string(path.data(), static_cast<std::size_t>(n)) : std::string();
}

// The intermediary: `<bench> --run-measured <stdin file or -> <program> <arguments...>`. Prints
// "<wall s> <cpu s> <peak kB> <exit status> <voluntary context switches>" and exits 0. Call first thing in main(); returns
// false when the arguments are not the intermediary's.
inline bool runMeasuredMain(int argc, char** argv) {
  if (argc < 4 || std::strcmp(argv[1], runMeasuredFlag) != 0) return false;
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (std::strcmp(argv[2], "-") != 0) {
      const int input = ::open(argv[2], O_RDONLY);
      if (input < 0 || ::dup2(input, STDIN_FILENO) < 0) ::_exit(126);
    }
    const int devnull = ::open("/dev/null", O_WRONLY);
    if (devnull >= 0) ::dup2(devnull, STDOUT_FILENO);
    ::execvp(argv[3], argv + 3);
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid) std::exit(1);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = double(usage.ru_utime.tv_sec) + double(usage.ru_utime.tv_usec) / 1e6 +
                     double(usage.ru_stime.tv_sec) + double(usage.ru_stime.tv_usec) / 1e6;
  std::printf("%.6f %.6f %ld %d %ld\n", wall, cpu, usage.ru_maxrss,
              WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), usage.ru_nvcsw);
  std::exit(0);
}

// Runs `argv` (looked up in PATH) through the intermediary, standard input from `stdinPath`
// (empty: inherited). nullopt when the intermediary could not run.
inline std::optional<ChildCost> runMeasured(const std::vector<std::string>& argv, const std::string& stdinPath = "") {
  std::vector<std::string> full = {selfPath(), runMeasuredFlag, stdinPath.empty() ? "-" : stdinPath};
  full.insert(full.end(), argv.begin(), argv.end());
  std::vector<char*> pointers;
  for (auto& a : full) pointers.push_back(a.data());
  pointers.push_back(nullptr);
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, pointers[0], &actions, nullptr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  std::string text;
  char chunk[256];
  for (ssize_t n; spawned == 0 && (n = ::read(pipeFds[0], chunk, sizeof chunk)) != 0;) {
    if (n > 0) text.append(chunk, static_cast<std::size_t>(n));
    else if (errno != EINTR) break;
  }
  ::close(pipeFds[0]);
  if (spawned != 0) return std::nullopt;
  int status = 0;
  ::waitpid(pid, &status, 0);
  ChildCost cost;
  long peakKb = 0;
  if (std::sscanf(text.c_str(), "%lf %lf %ld %d %ld", &cost.wallSeconds, &cost.cpuSeconds, &peakKb, &cost.exitStatus,
                  &cost.voluntarySwitches) != 5) {
    return std::nullopt;
  }
  cost.peakMegabytes = double(peakKb) / 1024.0;
  return cost;
}

// main() of a benchmark program that measures programs through runMeasured: the intermediary's
// entry first, then the benchmarks.
inline int measuredBenchmarkMain(int argc, char** argv) {
  if (runMeasuredMain(argc, argv)) return 0;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace benchsupport
