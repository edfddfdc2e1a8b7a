#pragma once
// The state-folder unit every program that shows the duck carries: where the shared state folder
// lies, the one-time move of the former installation's state, and the process-wide grind flag.

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/core/Folders.hpp"

class QSettings;

namespace corvane::duck {

// The shared state folder, $XDG_DATA_HOME/Corvane (no trailing separator). Computed once, on
// first use, and never changed afterwards.
const std::string& voiceDir();

// Mirrors the configuration key GRIND; false until a program sets it. Read by the sweatband rule.
inline std::atomic<bool> grindOn{false};

// Moves the former installation's state folder and user defaults into place. Never fails towards
// its caller: every file-system failure leaves the state where it was, and a move of the former
// folder that failed is said on standard error.
void moveOldState();

// The user-defaults domains: the app's own and the former installation's.
inline constexpr const char* appDefaultsDomain = "com.morvessa.corvane";
inline constexpr const char* formerDefaultsDomain = "com.vosky.talvorn-echo";

// A defaults domain is an INI file named after it in the XDG config folder.
std::filesystem::path userDefaultsFile(const std::string& domain);
// The domain's settings, read and written through QSettings (INI format).
std::unique_ptr<QSettings> openUserDefaults(const std::string& domain);

// The two steps of moveOldState with their locations spelled out.
// Files: moves `formerFolder` to `stateFolder` when the latter does not exist and the former is a
// real folder (copying it when the two lie on different file systems), then leaves a symbolic link
// to the new place at the former path. None when it moved or there was nothing to move; why,
// when the move failed (the former folder is then where it was, and no link is made).
// `tryRename` stands in for rename(2) in tests.
std::optional<std::string> moveOldStateFolder(const std::filesystem::path& formerFolder,
                                              const std::filesystem::path& stateFolder,
                                              platform::RenameCall tryRename = nullptr);
// Defaults: unless the app's defaults hold "setupShown", copies every key of the former domain
// (when its file exists) into the app's defaults, overwriting values under the same keys.
void moveOldDefaults(const std::filesystem::path& appDefaults, const std::filesystem::path& formerDefaults);

}  // namespace corvane::duck
