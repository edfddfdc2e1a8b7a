#include "app/core/AppPaths.hpp"

#include "platform/paths/Paths.hpp"

namespace corvane::app {

std::string AppPaths::state(std::string_view name) const {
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
  paths.stateDir = (platform::paths::dataHome() / "Corvane").string();
  paths.home = platform::paths::homeDirectory().string();
  paths.serverPlist = (platform::paths::configHome() / serverUnitRelative).string();
  return paths;
}

AppPaths AppPaths::underHome(const std::string& home) {
  AppPaths paths;
  paths.home = home;
  paths.stateDir = home + "/.local/share/Corvane";
  paths.serverPlist = home + "/.config/" + std::string(serverUnitRelative);
  return paths;
}

}  // namespace corvane::app
