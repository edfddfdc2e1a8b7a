// corvane-rivaru: the local speech server. `corvane-rivaru [<model folder>] [<port>] [--download]`
// answers POST /v1/audio/speech on 127.0.0.1 with 24 kHz 16-bit PCM from the English Rivaru voice.
// --help and --version print on standard output (status 0); an unknown option prints the usage on
// standard error (status 2).

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "corvane/Version.hpp"
#include "platform/core/StandardOutput.hpp"
#include "platform/ml/MLModel.hpp"
#include "server/CorvaneRivaru.hpp"
#include "server/DescriptorLimit.hpp"
#include "server/ProcessMemory.hpp"
#include "server/RivaruSpeechEngine.hpp"
#include "server/ServerArguments.hpp"
#include "speech/frontend/TTS/Shared/TtsCacheDirectory.hpp"

namespace {

// Compiled kernels the model runtime keeps for reuse (see main): none.
constexpr int kCompiledKernelsKept = 0;

// The model runtime's OpenMP worker threads spin while they wait for work unless told to sleep,
// which starves other programs (and other requests) on a busy machine. The OpenMP runtime reads
// its wait policy when it is loaded, before main, so the server sets it and starts itself again
// (same process, same arguments) when the environment does not already say it.
void ensurePassiveOpenMPWaits(char** argv) {
  if (std::getenv("OMP_WAIT_POLICY") != nullptr) return;
  ::setenv("OMP_WAIT_POLICY", "passive", 1);
  ::execv("/proc/self/exe", argv);
  // The restart failed: go on with the runtime's default policy.
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const corvane::server::ServerArguments parsed = corvane::server::parseServerArguments(args);
  // Only the usage or the version, or the usage error: no model is touched, nothing is downloaded.
  const auto usage = [] {
    return corvane::server::usageText(vocastrand::frontend::TtsCacheDirectory::location() / "Models");
  };
  if (parsed.help) {
    std::fputs(usage().c_str(), stdout);
    return platform::standardOutputWritten("corvane-rivaru") ? 0 : 1;
  }
  if (parsed.version) {
    std::fputs(corvane::versionLine("corvane-rivaru").c_str(), stdout);
    return platform::standardOutputWritten("corvane-rivaru") ? 0 : 1;
  }
  if (parsed.unknownOption) {
    std::fprintf(stderr, "corvane-rivaru: unknown option %s\n%s", parsed.unknownOption->c_str(), usage().c_str());
    return 2;
  }
  ensurePassiveOpenMPWaits(argv);
  corvane::server::keepFreedMemoryForReuse();
  corvane::server::raiseDescriptorLimit();
  // Every text has another length: recompiling the model programs for each new one would put
  // that work on the requests; they are optimised once instead (same samples either way).
  platform::ml::MLModel::setShapeSpecialization(false);
  // For the same reason the runtime's cache of compiled kernels, one per layer and length, is
  // turned off: with its default 1,024 entries it filled over hundreds of requests, and its code
  // pages with it (the resident size grew 1.8 times in 300 captions), though few of its kernels
  // are met again. Measured on the demo voice, captions without it also took half the time and a
  // third of the CPU, with the same samples.
  if (std::getenv("ONEDNN_PRIMITIVE_CACHE_CAPACITY") == nullptr) {
    platform::ml::MLModel::setCompiledKernelCacheCapacity(kCompiledKernelsKept);
  }
  corvane::server::ProgramHooks hooks;
  hooks.makeEngine = corvane::server::makeRivaruEngine;
  const int status = corvane::server::corvane_rivaru_main(args, hooks);
  // Nothing is saved or cleaned up at exit: the process simply ends.
  ::_exit(status);
}
