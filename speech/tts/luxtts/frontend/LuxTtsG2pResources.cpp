/*
 * Finds the data folder by testing a fixed list of places derived from the path of the running
 * program. The first existing directory wins, so a folder beside the program hides an installed
 * one. The result is kept for the whole process, even when nothing was found.
 */
#include "speech/tts/luxtts/frontend/LuxTtsG2pResources.hpp"

#include <system_error>

namespace vocastrand::luxtts::LuxTtsG2pResources {

std::optional<std::filesystem::path> bundleFor(const std::filesystem::path& executable) {
  const std::filesystem::path folder = executable.parent_path();
  const std::filesystem::path candidates[] = {
      folder / bundleName,
      folder.parent_path().parent_path() / "share" / "vocastrand" / bundleName,  // <prefix>/lib/corvane
      folder.parent_path() / "share" / "vocastrand" / bundleName,                // <prefix>/bin
  };
  for (const auto& candidate : candidates) {
    // A place that cannot be examined counts as absent, and the search goes on with the next one.
    std::error_code error;
    if (std::filesystem::is_directory(candidate, error)) return candidate.lexically_normal();
  }
  return std::nullopt;
}

const std::optional<std::filesystem::path>& bundle() {
  static const std::optional<std::filesystem::path> found = []() -> std::optional<std::filesystem::path> {
    std::error_code error;
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::nullopt;
    return bundleFor(executable);
  }();
  return found;
}

}  // namespace vocastrand::luxtts::LuxTtsG2pResources
