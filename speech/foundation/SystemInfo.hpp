#pragma once
// A one-line description of the host for model loaders' logs, logged once per process, and the
// process's own memory readings from the kernel (/proc/self/status). Every query degrades instead
// of failing: unknown values read "UnknownChip" or "false", failed readings are absent.
//
//   Linux 6.1.0-18-amd64, arch=x86_64, chip=AMD EPYC 7B13, cores=8/8, mem=31.34 GB, rosetta=false
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "speech/foundation/AppLogger.hpp"

namespace vocastrand {

struct SystemInfo {
  // Fixed at build time. This build is not for an Apple machine, so both are false.
  static constexpr bool isAppleSilicon = false;
  static constexpr bool isIntelMac = false;

  // What the summary is made of; `current()` reads this host.
  struct Host {
    std::string systemName = "Linux";
    std::string release;                   // kernel release
    std::string architecture;              // machine hardware name
    std::optional<std::string> cpuBrand;   // processor model name
    std::optional<std::string> hardwareModel;  // board or product name
    long activeProcessorCount = 0;
    long processorCount = 0;
    std::uint64_t physicalMemory = 0;      // bytes
    bool translated = false;               // running under binary translation
    static Host current();
  };

  static std::string summary();
  static std::string summary(const Host& host);

  // Logs "Host environment: " + summary() at info the first time any caller gets here in this
  // process; does nothing afterwards, whichever logger is given.
  static void logOnce(const AppLogger& logger);

  static std::optional<std::uint64_t> currentResidentMemoryBytes();     // VmRSS
  static std::optional<std::uint64_t> currentPhysicalFootprintBytes();  // RssAnon + VmSwap
  static std::optional<std::uint64_t> peakPhysicalFootprintBytes();     // VmHWM
  static std::optional<std::uint64_t> peakResidentMemoryBytes();        // VmHWM

  // A byte count as the system shows memory sizes: 1024-based units, "16 GB", "15.62 GB",
  // "512 MB", "1 KB", "12 bytes".
  static std::string formatMemory(std::uint64_t bytes);
};

// Holds whether the host line was logged; one per process.
class SystemInfoReporter {
 public:
  static SystemInfoReporter& shared();
  // True for exactly one caller in the process: the first.
  bool claimFirstLog();
  bool didLog();

 private:
  SystemInfoReporter() = default;
  std::mutex mutex_;
  bool didLog_ = false;
};

}  // namespace vocastrand
