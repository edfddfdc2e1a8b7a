/*
 * Reads facts about the Linux host from uname, sysconf, /proc and /sys, and turns them into a
 * one-line summary. Small file readers return an empty optional when a file, key or value is
 * absent, and the callers pass that on or fall back to another source. Names that cannot change
 * are cached for the process, while the memory figures are read afresh on each call. A
 * process-wide flag lets one caller log the summary.
 */
#include "speech/foundation/SystemInfo.hpp"

#include <sys/utsname.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "speech/foundation/NumberText.hpp"

namespace vocastrand {

namespace {

std::optional<std::string> trimmed(std::string text) {
  const auto begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return std::nullopt;
  const auto end = text.find_last_not_of(" \t\r\n\0");
  text = text.substr(begin, end - begin + 1);
  // Device-tree strings end in a zero byte; keep the text before it.
  if (auto zero = text.find('\0'); zero != std::string::npos) text.resize(zero);
  // A text that begins with a zero byte passes the blank test above, yet nothing is left of it
  // after the cut.
  if (text.empty()) return std::nullopt;
  return text;
}

std::optional<std::string> readFirstLine(const char* path) {
  std::ifstream file(path);
  std::string line;
  if (!file || !std::getline(file, line)) return std::nullopt;
  return trimmed(line);
}

// The value after "key" and a colon in a "key : value" file such as /proc/cpuinfo.
std::optional<std::string> fieldOf(const char* path, const std::string& key) {
  std::ifstream file(path);
  std::string line;
  while (std::getline(file, line)) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    auto name = trimmed(line.substr(0, colon));
    // The whole trimmed name must match, so "model" does not find "model name". The first match
    // ends the search, even when its value is blank and the result is therefore empty; in
    // /proc/cpuinfo that is the first processor's entry.
    if (name && *name == key) return trimmed(line.substr(colon + 1));
  }
  return std::nullopt;
}

// A "VmRSS:   1234 kB" reading of /proc/self/status in bytes.
std::optional<std::uint64_t> statusKilobytes(const std::string& key) {
  auto value = fieldOf("/proc/self/status", key);
  if (!value) return std::nullopt;
  std::uint64_t kilobytes = 0;
  // The conversion stops at the blank before the unit: "1234 kB" gives 1234, returned as 1263616
  // bytes.
  if (std::sscanf(value->c_str(), "%lu", &kilobytes) != 1) return std::nullopt;
  return kilobytes * 1024;
}

}  // namespace

SystemInfo::Host SystemInfo::Host::current() {
  Host host;
  struct utsname system {};
  // If the call fails, the system name keeps its default and the release and architecture stay
  // empty.
  if (uname(&system) == 0) {
    host.systemName = system.sysname;
    host.release = system.release;
    host.architecture = system.machine;
  }
  // The processor and board names and the number of configured processors cannot change while the
  // process runs, and reading them is most of the cost (the kernel formats /proc/cpuinfo for every
  // core on each read; the configured processors are counted by listing /sys): read them once.
  struct Names {
    std::optional<std::string> cpuBrand;
    std::optional<std::string> hardwareModel;
    long processorCount = 0;
  };
  // Initialization of a local static is thread-safe and happens once, so a name that could not be
  // read stays absent for the rest of the process.
  static const Names names = [] {
    Names read;
    read.processorCount = sysconf(_SC_NPROCESSORS_CONF);
    read.cpuBrand = fieldOf("/proc/cpuinfo", "model name");
    if (!read.cpuBrand) read.cpuBrand = fieldOf("/proc/cpuinfo", "Hardware");
    read.hardwareModel = readFirstLine("/sys/firmware/devicetree/base/model");
    if (!read.hardwareModel) read.hardwareModel = readFirstLine("/sys/devices/virtual/dmi/id/product_name");
    return read;
  }();
  host.cpuBrand = names.cpuBrand;
  host.hardwareModel = names.hardwareModel;
  // Read on every call, since processors can go on and offline while the process runs.
  host.activeProcessorCount = sysconf(_SC_NPROCESSORS_ONLN);
  host.processorCount = names.processorCount;
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGE_SIZE);
  // sysconf reports failure as -1, which the cast would turn into a huge number; memory then stays
  // 0. Each factor is widened before multiplying so that the product is computed in 64 bits.
  if (pages > 0 && pageSize > 0) host.physicalMemory = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
  host.translated = false;  // no binary translation layer reports itself on Linux
  return host;
}

std::string SystemInfo::summary() { return summary(Host::current()); }

std::string SystemInfo::summary(const Host& host) {
  const std::string chip = host.cpuBrand ? *host.cpuBrand : host.hardwareModel ? *host.hardwareModel : "UnknownChip";
  return host.systemName + " " + host.release + ", arch=" + host.architecture + ", chip=" + chip +
         ", cores=" + std::to_string(host.activeProcessorCount) + "/" + std::to_string(host.processorCount) +
         ", mem=" + formatMemory(host.physicalMemory) + ", rosetta=" + (host.translated ? "true" : "false");
}

// Divides by 1024 until the value fits its unit, then rounds to 0 decimals for KB, 1 for MB and 2
// from GB up. For example 17179869184 bytes pass through 16777216 KB and 16384 MB to 16 GB,
// printed as "16.00" and shortened to "16 GB".
std::string SystemInfo::formatMemory(std::uint64_t bytes) {
  if (bytes == 0) return "Zero KB";
  if (bytes < 1024) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  static const char* units[] = {"KB", "MB", "GB", "TB", "PB"};
  double value = static_cast<double>(bytes) / 1024.0;
  int unit = 0;
  // PB is the last unit, so larger values stay in PB and the index stays inside the array.
  while (value >= 1024.0 && unit < 4) {
    value /= 1024.0;
    ++unit;
  }
  const int decimals = unit == 0 ? 0 : unit == 1 ? 1 : 2;
  std::string number = fixedDecimals(value, decimals);
  // Without a point the zeros are significant: "100" KB must not shrink to "1".
  if (number.find('.') != std::string::npos) {
    while (number.back() == '0') number.pop_back();
    if (number.back() == '.') number.pop_back();
  }
  return number + " " + units[unit];
}

void SystemInfo::logOnce(const AppLogger& logger) {
  // The claim comes first, so later callers skip the cost of building the summary.
  if (SystemInfoReporter::shared().claimFirstLog()) logger.info("Host environment: " + summary());
}

std::optional<std::uint64_t> SystemInfo::currentResidentMemoryBytes() { return statusKilobytes("VmRSS"); }

std::optional<std::uint64_t> SystemInfo::currentPhysicalFootprintBytes() {
  auto anonymous = statusKilobytes("RssAnon");
  if (!anonymous) return std::nullopt;
  // A missing VmSwap counts as 0, but a missing RssAnon leaves no result. The two values come from
  // separate reads of the status file, so they may be from slightly different moments.
  return *anonymous + statusKilobytes("VmSwap").value_or(0);
}

std::optional<std::uint64_t> SystemInfo::peakPhysicalFootprintBytes() { return statusKilobytes("VmHWM"); }

std::optional<std::uint64_t> SystemInfo::peakResidentMemoryBytes() { return statusKilobytes("VmHWM"); }

SystemInfoReporter& SystemInfoReporter::shared() {
  static SystemInfoReporter reporter;
  return reporter;
}

// Test and set happen under one lock, so two threads arriving together cannot both get true.
bool SystemInfoReporter::claimFirstLog() {
  std::lock_guard lock(mutex_);
  if (didLog_) return false;
  didLog_ = true;
  return true;
}

bool SystemInfoReporter::didLog() {
  std::lock_guard lock(mutex_);
  return didLog_;
}

}  // namespace vocastrand
