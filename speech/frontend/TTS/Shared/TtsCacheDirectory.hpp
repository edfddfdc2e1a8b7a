#pragma once
// The root folder of the speech engines' downloaded models: $XDG_CACHE_HOME/vocastrand (default
// ~/.cache/vocastrand). Engines keep their models in its sub-folder "Models".

#include <filesystem>
#include <optional>

namespace vocastrand::frontend {

class TtsCacheDirectory {
 public:
  // The folder, created with its parents when nothing exists at that path. Anything already
  // there (even a regular file) is returned as is. Throws std::filesystem::filesystem_error when
  // the folder cannot be created.
  static std::filesystem::path ensure();
  // The same folder, without creating anything.
  static std::filesystem::path location();
  // The engines' models root: `directory` when given (as is), else ensure() / "Models", created
  // with its parents when nothing exists at that path. Throws the file system's error.
  static std::filesystem::path ensureModelsRoot(const std::optional<std::filesystem::path>& directory);
};

}  // namespace vocastrand::frontend
