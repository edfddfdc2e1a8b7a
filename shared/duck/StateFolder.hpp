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
// its caller: nothing of the former state is lost, and whatever the user should know of the move
// (it failed, it is half done, something stays behind) is said on standard error, at every start
// until it is dealt with.
void moveOldState();

// The user-defaults domains: the app's own and the former installation's.
inline constexpr const char* appDefaultsDomain = "com.morvessa.corvane";
inline constexpr const char* formerDefaultsDomain = "com.vosky.talvorn-echo";

// A defaults domain is an INI file named after it in the XDG config folder.
std::filesystem::path userDefaultsFile(const std::string& domain);
// The domain's settings, read and written through QSettings (INI format).
std::unique_ptr<QSettings> openUserDefaults(const std::string& domain);

// The two steps of moveOldState with their locations spelled out.
// Files: brings the former installation's state folder `formerFolder` (a real folder, not a link)
// into `stateFolder`. When the latter does not exist, the former moves there whole (copied when the
// two lie on different file systems); when it exists (another program, the hook script, made it
// first), the two are merged: what the new folder lacks moves over, folders both hold are merged
// the same way, items with the same content in both go from the former, and one that differs comes
// over beside its namesake as NAME.former (NAME.former-2, ...): nothing is overwritten or lost.
// Once the former folder is empty it goes, and a symbolic link to the new place is left at its path.
// None when that is all there was to it (or nothing to move); else what the user should be told:
// why nothing moved (the former folder then stays whole), a copy that is whole at the new place
// while removing the former failed part-way, the items kept beside their namesakes, and what is
// still left in the former folder and why (tried again at every start until it is dealt with).
// `tryRename` stands in for rename(2) in tests.
std::optional<std::string> moveOldStateFolder(const std::filesystem::path& formerFolder,
                                              const std::filesystem::path& stateFolder,
                                              platform::RenameCall tryRename = nullptr);
// Defaults: unless the app's defaults hold "setupShown", copies every key of the former domain
// (when its file exists) into the app's defaults, overwriting values under the same keys.
void moveOldDefaults(const std::filesystem::path& appDefaults, const std::filesystem::path& formerDefaults);

}  // namespace corvane::duck
