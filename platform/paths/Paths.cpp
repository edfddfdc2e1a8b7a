/*
 * Works out the user's folders afresh from the environment on every call, building each XDG
 * default on the home folder first, even when the variable then wins.
 */
#include "platform/paths/Paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace platform::paths {
namespace {

std::filesystem::path absoluteFromEnvironment(const char* name, const std::filesystem::path& fallback) {
  const char* value = std::getenv(name);
  if (value != nullptr && *value != '\0') {
    std::filesystem::path candidate(value);
    if (candidate.is_absolute()) return candidate;
  }
  return fallback;
}

}  // namespace

std::filesystem::path homeDirectory() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  // An empty HOME also lands here. The entry is the C library's own storage, so the folder is
  // copied into the returned path and never freed.
  if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) return entry->pw_dir;
  return "/";
}

std::filesystem::path dataHome() { return absoluteFromEnvironment("XDG_DATA_HOME", homeDirectory() / ".local/share"); }

std::filesystem::path cacheHome() { return absoluteFromEnvironment("XDG_CACHE_HOME", homeDirectory() / ".cache"); }

std::filesystem::path configHome() { return absoluteFromEnvironment("XDG_CONFIG_HOME", homeDirectory() / ".config"); }

}  // namespace platform::paths
