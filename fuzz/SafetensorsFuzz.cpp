// Fuzzes the bounds-checked safetensors reader. Checked: only SafetensorsError leaves it; every
// tensor it accepts lies inside the file (begin >= 0, begin + count <= size), and reading each as
// floats and, when it holds 8 bytes, as a 64-bit counter succeeds (AddressSanitizer watches that no
// read leaves the bytes).
#include <cstddef>
#include <cstdint>
#include <string>

#include "speech/tts/common/SafetensorsFile.hpp"

using vocastrand::tts::SafetensorsError;
using vocastrand::tts::SafetensorsFile;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  SafetensorsFile file;
  try {
    file = SafetensorsFile::parse(std::string(reinterpret_cast<const char*>(data), size));
  } catch (const SafetensorsError&) {
    return 0;
  }
  const auto fileSize = static_cast<std::int64_t>(size);
  for (const auto& [name, tensor] : file.tensors()) {
    if (tensor.byteOffset < 8 || tensor.byteCount < 0 || tensor.byteOffset + tensor.byteCount > fileSize) {
      __builtin_trap();  // an accepted span outside the file
    }
    for (const auto dimension : tensor.shape) {
      if (dimension < 0) __builtin_trap();
    }
    if (file.floats(tensor).size() != static_cast<std::size_t>(tensor.byteCount / 4)) __builtin_trap();
    try {
      (void)file.firstInt64(tensor);
      if (tensor.byteCount < 8) __builtin_trap();
    } catch (const SafetensorsError& error) {
      if (tensor.byteCount >= 8 || error.kind() != SafetensorsError::Kind::shortTensor) __builtin_trap();
    }
  }
  return 0;
}
