#include "tests/support/ProcessCpuTime.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

namespace testsupport {

namespace {

// Fields `first` and `first + 1` of /proc/<pid>/stat (numbered from 1, as proc(5) does); zeros
// when the process is gone.
std::pair<double, double> statFields(int pid, int first) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return {0, 0};
  // The command name in parentheses may hold spaces: the fields are counted after its ')'.
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  std::string skip;
  for (int field = 3; field < first; ++field) fields >> skip;
  double a = 0, b = 0;
  fields >> a >> b;
  return {a, b};
}

}  // namespace

double processCpuSeconds(int pid) {
  const auto [user, system] = statFields(pid, 14);
  return (user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double processMinorFaults(int pid) { return statFields(pid, 10).first; }

double runningThreadsCpuSeconds(int pid) {
  std::error_code error;
  double seconds = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    // schedstat: time on the CPU (ns), time waiting to run (ns), time slices run.
    std::ifstream schedstat(task.path() / "schedstat");
    double onCpu = 0;
    if (schedstat >> onCpu) seconds += onCpu / 1e9;
  }
  return seconds;
}

double runningThreadsVoluntarySwitches(int pid) {
  std::error_code error;
  double switches = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);) {
      static const std::string field = "voluntary_ctxt_switches:";
      if (line.starts_with(field)) switches += std::stod(line.substr(field.size()));
    }
  }
  return switches;
}

}  // namespace testsupport
