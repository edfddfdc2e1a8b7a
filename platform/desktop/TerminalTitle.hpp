#pragma once
// The title of the terminal window that runs on a given terminal device, read from the X server
// (_NET_WM_NAME, or WM_NAME when a window has no EWMH name).

#include <string>

namespace platform::desktop {

// The terminal device a reply key names: "pts-4" is /dev/pts/4 (keys never hold "/"). Empty
// when the key holds anything but letters, digits, ".", "_" and "-", or names no such device.
std::string terminalDevice(const std::string& replyKey);

// The title of the X11 window of the terminal emulator whose session runs on `device`: the
// processes on that terminal are followed up to their ancestors, and the first ancestor that owns
// a window (_NET_WM_PID) gives the title. "" when there is no display, no such process or window.
std::string terminalWindowTitle(const std::string& device);

}  // namespace platform::desktop
