#include "speech/frontend/TTS/Shared/TtsCacheDirectory.hpp"

#include "platform/paths/Paths.hpp"

namespace vocastrand::frontend {

std::filesystem::path TtsCacheDirectory::location() { return platform::paths::cacheHome() / "vocastrand"; }

std::filesystem::path TtsCacheDirectory::ensure() {
  const std::filesystem::path folder = location();
  std::error_code error;
  if (std::filesystem::exists(std::filesystem::symlink_status(folder, error))) return folder;
  // Another thread or process may create it meanwhile; create_directories accepts that.
  std::filesystem::create_directories(folder);
  return folder;
}

}  // namespace vocastrand::frontend
