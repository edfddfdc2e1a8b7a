#pragma once
// How far a piece of code raises the process's peak resident size, for benchmarks that state a
// memory goal.
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>

namespace benchsupport {

// The process's peak resident size in kB (VmHWM), -1 when unknown.
inline double peakResidentKilobytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6));
  }
  return -1;
}

// How far the peak resident size grows while `body` runs, in MB, measured in a forked child whose
// peak is first reset to its current size (so that earlier peaks of this process do not hide the
// growth); -1 when the child failed.
inline double peakGrowthMegabytes(const std::function<void()>& body) {
  int channel[2];
  if (pipe(channel) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    std::ofstream("/proc/self/clear_refs") << "5";
    const double before = peakResidentKilobytes();
    body();
    const double grown = (peakResidentKilobytes() - before) / 1024.0;
    const auto written = write(channel[1], &grown, sizeof grown);
    _exit(written == sizeof grown ? 0 : 1);
  }
  close(channel[1]);
  double grown = -1;
  if (child < 0 || read(channel[0], &grown, sizeof grown) != sizeof grown) grown = -1;
  close(channel[0]);
  if (child > 0) waitpid(child, nullptr, 0);
  return grown;
}

}  // namespace benchsupport
