#pragma once
// Where the app finds what it mirrors: the shared state folder and the files outside it that
// belong to the user's home folder (the agents' hook files, the local voice, the speech server's
// service file).

#include <string>
#include <string_view>

namespace corvane::app {

struct AppPaths {
  std::string stateDir;     // the shared state folder (no trailing separator)
  std::string home;         // the user's home folder
  std::string serverPlist;  // presence means the local speech server stays loaded

  // stateDir + "/" + name.
  std::string state(std::string_view name) const;
  // home + "/" + relative.
  std::string inHome(std::string_view relative) const;

  // The running user's folders (the state folder is the shared unit's voiceDir).
  static AppPaths forUser();
};

// The speech server's service file relative to the user's configuration folder: the systemd user
// unit that keeps the larger local voice's server loaded.
inline constexpr std::string_view serverUnitRelative = "systemd/user/com.morvessa.corvane.tts.service";

}  // namespace corvane::app
