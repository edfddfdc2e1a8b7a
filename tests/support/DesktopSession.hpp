#pragma once
// A private desktop for window tests: an Xvfb display (1512 x 982 unless asked otherwise, 24-bit)
// and a D-Bus session bus, started by the constructor and stopped by the destructor; the user's own
// display and bus are never touched. As a desktop's display does, it keeps what clients leave on
// it (the desktop's colour, the X resources) when the last of them goes.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.hpp"

namespace testsupport {

class DesktopSession {
 public:
  // `screen` is the screen's size in device pixels, "WIDTHxHEIGHT". Throws std::runtime_error
  // when the display or the bus cannot be started within a few seconds.
  explicit DesktopSession(const std::string& screen = "1512x982");
  ~DesktopSession();
  DesktopSession(const DesktopSession&) = delete;
  DesktopSession& operator=(const DesktopSession&) = delete;

  // ":N"
  const std::string& display() const { return display_; }
  const std::string& busAddress() const { return busAddress_; }
  // DISPLAY and DBUS_SESSION_BUS_ADDRESS for clients; the Qt platform is X11.
  std::map<std::string, std::optional<std::string>> clientEnvironment() const;
  // True when Xvfb and dbus-daemon are installed.
  static bool available();

  // Starts openbox, a window manager that honours the EWMH hints, on the display (no compositor),
  // stopped with the session; returns once it manages the screen. Throws std::runtime_error when
  // it does not come up within a few seconds.
  void startWindowManager();
  // True when openbox is installed.
  static bool windowManagerAvailable();
  // Fills the desktop (the root window) with one colour, "#rrggbb"; throws when it cannot.
  void paintDesktop(const std::string& colour) const;
  // The output of one X client run on the display (xprop, xdotool ...), "" when it fails.
  std::string run(const std::vector<std::string>& argv) const;

 private:
  std::unique_ptr<BackgroundProcess> xvfb_;
  std::unique_ptr<BackgroundProcess> bus_;
  std::unique_ptr<BackgroundProcess> windowManager_;
  std::string home_;  // openbox's own folder, removed with the session
  std::string display_;
  std::string busAddress_;
};

// What `xprop` does not show of the hints a small always-on-top window gives the window manager
// (out of the taskbar and the pager, on every workspace, never taking the keyboard unless
// `takesKeyboard`): one line per missing hint, empty when all are there.
std::vector<std::string> missingOverlayHints(const DesktopSession& session, const std::string& window,
                                             bool takesKeyboard = false);

}  // namespace testsupport
