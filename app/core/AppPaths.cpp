/*
 * Joins names onto the user's folders, which forUser looks up once, so each later join is plain
 * string work that never checks whether the file exists.
 */
#include "app/core/AppPaths.hpp"

#include "platform/paths/Paths.hpp"
#include "shared/duck/StateFolder.hpp"

namespace corvane::app {

std::string AppPaths::state(std::string_view name) const {
  // An empty name still leaves the trailing separator.
  std::string path = stateDir;
  path += '/';
  path += name;
  return path;
}

std::string AppPaths::inHome(std::string_view relative) const {
  std::string path = home;
  path += '/';
  path += relative;
  return path;
}

AppPaths AppPaths::forUser() {
  AppPaths paths;
  paths.stateDir = duck::voiceDir();
  paths.home = platform::paths::homeDirectory().string();
  paths.serverPlist = (platform::paths::configHome() / serverUnitRelative).string();
  return paths;
}

}  // namespace corvane::app
