// Fuzzes the reader of model descriptions ("coremldata.bin"), functions maps included. Bad text
// must end in MLModelError and nothing else; a description that was read must be written and read
// back unchanged, and so must each of its functions read alone.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/ml/MLError.hpp"
#include "platform/ml/MLModelDescription.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  platform::ml::MLModelDescription description;
  try {
    description = platform::ml::MLModelDescription::fromJSON(text);
  } catch (const platform::ml::MLModelError&) {
    return 0;
  }
  const auto again = platform::ml::MLModelDescription::fromJSON(description.toJSON());
  if (!(again == description)) __builtin_trap();
  for (const auto& name : description.functionNames()) {
    const auto function = description.function(name);
    if (!function || !function->functionDescriptionsByName.empty()) __builtin_trap();
    if (!(platform::ml::MLModelDescription::fromJSON(function->toJSON()) == *function)) __builtin_trap();
  }
  return 0;
}
