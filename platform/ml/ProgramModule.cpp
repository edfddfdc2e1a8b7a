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
  for (const fs::path& candidate : {program.parent_path() / fileName, program.parent_path().parent_path() / "lib" / fileName}) {
    if (!fs::is_regular_file(candidate, error)) {
      tried += (tried.empty() ? "" : ", ") + candidate.string() + " (missing)";
      continue;
    }
    if (void* module = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL)) return module;
    const char* why = ::dlerror();
    tried += (tried.empty() ? "" : ", ") + candidate.string() + " (" + (why ? why : "cannot be opened") + ")";
  }
  throw std::runtime_error("cannot open " + fileName + ": " + tried);
}

const TorchRuntime& torchRuntime() {
  static std::once_flag opened;
  static const TorchRuntime* runtime = nullptr;
  static std::string failure;
  std::call_once(opened, [] {
    try {
      void* module = openProgramModule("libcorvane_torch.so");
      using Entry = const TorchRuntime* (*)();
      auto entry = reinterpret_cast<Entry>(::dlsym(module, "corvane_torch_runtime"));
      if (entry == nullptr) throw std::runtime_error("libcorvane_torch.so has no corvane_torch_runtime");
      runtime = entry();
    } catch (const std::exception& error) {
      failure = error.what();
    }
  });
  if (runtime == nullptr) throw MLModelError(MLModelErrorCode::io, "The model runtime is not available: " + failure + ".");
  return *runtime;
}

}  // namespace platform::ml
