#pragma once
// The program corvane-rivaru: reads the command line, prepares the speech engine, optionally
// stops there (--download), warms the engine up with "Hi.", listens on 127.0.0.1 (the engine
// then warms up further in the background, see SpeechEngine::warmUpInBackground) and idles,
// ending by itself once no request has come for more than 900 seconds (checked every 60 seconds
// on the process's current clock).
//
// Exit statuses: 0 after --download or the idle limit; 1 when the engine cannot be prepared (one
// line "rivaru: <error's text form>" on standard error), when the port argument is no TCP port
// (one "rivaru: " line), when the listener cannot be created or fails (no message), or when the
// speech secret cannot be made or written (one "rivaru: " line naming the file; see
// ServerSecret.hpp).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "server/SpeechEngine.hpp"

namespace corvane::server {

inline constexpr std::string_view kWarmUpText = "Hi.";
inline constexpr std::chrono::seconds kIdleCheckInterval{60};
inline constexpr std::chrono::seconds kIdleLimit{900};

struct ProgramHooks {
  // Makes the engine for the model folder (none: the engine's own default folder).
  std::function<std::unique_ptr<SpeechEngine>(const std::optional<std::filesystem::path>&)> makeEngine;
  // Receives each standard-error line, line feed included, in one call. Default: one write(2) of
  // the bytes to standard error.
  std::function<void(std::string_view)> writeError;
  // Called once the listener accepts, with its port (tests).
  std::function<void(std::uint16_t)> onListening;
  // A stop request ends serving with status 0 (tests).
  std::stop_token stop;
};

// `args` are the command-line arguments without the program name. Returns the exit status.
int corvane_rivaru_main(const std::vector<std::string>& args, const ProgramHooks& hooks);

}  // namespace corvane::server
