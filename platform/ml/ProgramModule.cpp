/*
 * Locates a shared module from the running program's own path, loads it and looks up a symbol in
 * it. torchRuntime reaches openProgramModule through programModuleSymbol and keeps the resulting
 * pointer, or the failure text, in function statics. Failures travel as std::runtime_error until
 * torchRuntime turns them into MLModelError.
 */
#include <dlfcn.h>

#include <mutex>
#include <stdexcept>
#include <system_error>

#include "platform/ml/MLError.hpp"
#include "platform/ml/TorchRuntime.hpp"

namespace platform::ml {

namespace fs = std::filesystem;

void* openProgramModule(const std::string& fileName) {
  std::error_code error;
  const fs::path program = fs::read_symlink("/proc/self/exe", error);
  if (error) throw std::runtime_error("cannot find the running program to open " + fileName + ": " + error.message());
  std::string tried;
  // For /opt/app/bin/tool this tries /opt/app/bin/fileName, then /opt/app/lib/fileName.
  for (const fs::path& candidate : {program.parent_path() / fileName, program.parent_path().parent_path() / "lib" / fileName}) {
    if (!fs::is_regular_file(candidate, error)) {
      tried += (tried.empty() ? "" : ", ") + candidate.string() + " (missing)";
      continue;
    }
    // RTLD_NOW makes an unresolved function fail here, where the reason is recorded, instead of at
    // its first call.
    if (void* module = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL)) return module;
    const char* why = ::dlerror();
    tried += (tried.empty() ? "" : ", ") + candidate.string() + " (" + (why ? why : "cannot be opened") + ")";
  }
  throw std::runtime_error("cannot open " + fileName + ": " + tried);
}

void* programModuleSymbol(const std::string& fileName, const char* symbol) {
  void* found = ::dlsym(openProgramModule(fileName), symbol);
  if (found == nullptr) throw std::runtime_error(fileName + " has no " + symbol);
  return found;
}

const TorchRuntime& torchRuntime() {
  static std::once_flag opened;
  static const TorchRuntime* runtime = nullptr;
  static std::string failure;
  std::call_once(opened, [] {
    // Catching inside call_once marks it done even after a failure, so later calls report the same
    // text without trying again.
    try {
      using Entry = const TorchRuntime* (*)();
      runtime = reinterpret_cast<Entry>(programModuleSymbol("libcorvane_torch.so", "corvane_torch_runtime"))();
    } catch (const std::exception& error) {
      failure = error.what();
    }
  });
  if (runtime == nullptr) throw MLModelError(MLModelErrorCode::io, "The model runtime is not available: " + failure + ".");
  return *runtime;
}

}  // namespace platform::ml
