#pragma once
// The forge's TorchScript side, in the module libcorvane_forge_torch.so.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

struct ForgeConstant {
  std::string name;
  std::vector<std::int64_t> shape;
  std::vector<float> values;
};

// Compiles `source` (the module's methods) with the constants as float32 buffers and saves the
// module to `file`. Throws what torch throws.
using ForgeSaveProgram = void (*)(const std::string& source, const std::vector<ForgeConstant>& constants,
                                  const std::filesystem::path& file);

}  // namespace testsupport
