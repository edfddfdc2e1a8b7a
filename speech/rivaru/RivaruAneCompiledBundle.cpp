/*
 * Recognises a compiled model folder by its "coremldata.bin"; filesystem errors give false instead
 * of an exception.
 */
#include "speech/rivaru/RivaruAneCompiledBundle.hpp"

namespace vocastrand::rivaru {

bool isCompiledBundle(const std::filesystem::path& folder) {
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error)) return false;
  return std::filesystem::exists(folder / "coremldata.bin", error);
}

}  // namespace vocastrand::rivaru
