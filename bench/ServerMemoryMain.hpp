#pragma once
// A benchmark's main() that runs under the speech server's memory regime (freed blocks kept for the
// next request instead of handed back to the system), as the engines run in the server; with
// MEMORY_DEFAULTS=1 it runs under the C library's defaults instead, for comparison.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "server/ProcessMemory.hpp"

namespace benchsupport {

inline int runUnderServerMemoryRegime(int argc, char** argv) {
  const char* defaults = std::getenv("MEMORY_DEFAULTS");
  if (defaults == nullptr || std::string(defaults) != "1") corvane::server::keepFreedMemoryForReuse();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace benchsupport
