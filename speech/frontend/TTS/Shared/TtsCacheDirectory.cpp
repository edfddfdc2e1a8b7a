#include "speech/frontend/TTS/Shared/TtsCacheDirectory.hpp"

#include "platform/paths/Paths.hpp"

namespace vocastrand::frontend {

std::filesystem::path TtsCacheDirectory::location() { return platform::paths::cacheHome() / "vocastrand"; }

namespace {

// `folder`, created with its parents unless something exists there. Another thread or process
// may create it meanwhile; create_directories accepts that.
std::filesystem::path ensureFolder(const std::filesystem::path& folder) {
  std::error_code error;
  if (std::filesystem::exists(std::filesystem::symlink_status(folder, error))) return folder;
  std::filesystem::create_directories(folder);
  return folder;
}

}  // namespace

std::filesystem::path TtsCacheDirectory::ensure() { return ensureFolder(location()); }

std::filesystem::path TtsCacheDirectory::ensureModelsRoot(const std::optional<std::filesystem::path>& directory) {
  if (directory) return *directory;
  return ensureFolder(ensure() / "Models");
}

}  // namespace vocastrand::frontend
