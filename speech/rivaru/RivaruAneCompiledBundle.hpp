#pragma once
// A compiled model bundle is complete when its folder holds "coremldata.bin" (the description is
// written last). Shared by the v3 chain's loader and the v3 asset checks.

#include <filesystem>

#include "platform/ml/CompiledModelInstall.hpp"

namespace vocastrand::rivaru {

// True when `folder` exists, is a directory and holds the file "coremldata.bin".
inline bool isCompiledBundle(const std::filesystem::path& folder) { return platform::ml::isCompiledModelFolder(folder); }

}  // namespace vocastrand::rivaru
