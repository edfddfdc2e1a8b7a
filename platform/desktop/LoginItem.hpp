#pragma once
// Opening the app at login through the XDG autostart folder: the desktop entry
// $XDG_CONFIG_HOME/autostart/com.morvessa.corvane.desktop.

#include <filesystem>
#include <string>

namespace platform::desktop {

std::filesystem::path autostartEntry();

// Registered: the entry exists and is not hidden (Hidden=true) or turned off for GNOME
// (X-GNOME-Autostart-enabled=false).
bool loginItemEnabled();

// Writes the entry that runs `executable` (a path; quoted as a desktop entry's Exec wants it);
// throws std::runtime_error when it cannot be written.
void registerLoginItem(const std::string& executable);
// Removes the entry; nothing to do when there is none.
void unregisterLoginItem();

}  // namespace platform::desktop
