#pragma once
// The root folder of the speech engines' downloaded models: $XDG_CACHE_HOME/vocastrand (default
// ~/.cache/vocastrand). Engines keep their models in its sub-folder "Models".

#include <filesystem>

namespace vocastrand::frontend {

class TtsCacheDirectory {
 public:
  // The folder, created with its parents when nothing exists at that path. Anything already
  // there (even a regular file) is returned as is. Throws std::filesystem::filesystem_error when
  // the folder cannot be created.
  static std::filesystem::path ensure();
  // The same folder, without creating anything.
  static std::filesystem::path location();
};

}  // namespace vocastrand::frontend
