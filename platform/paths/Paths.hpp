#pragma once
// The user's XDG base folders. Variables that are unset, empty or relative fall back to the
// defaults under the home folder, as the XDG base-directory rules say.

#include <filesystem>

namespace platform::paths {

// $HOME, or the password database's home folder when HOME is unset.
std::filesystem::path homeDirectory();
// $XDG_DATA_HOME, default ~/.local/share (stands in for Application Support).
std::filesystem::path dataHome();
// $XDG_CACHE_HOME, default ~/.cache (stands in for Caches).
std::filesystem::path cacheHome();
// $XDG_CONFIG_HOME, default ~/.config.
std::filesystem::path configHome();

}  // namespace platform::paths
