#pragma once
// A private desktop for window tests: an Xvfb display (1512 x 982, 24-bit) and a D-Bus session
// bus, started by the constructor and stopped by the destructor; the user's own display and bus
// are never touched.

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "tests/support/ChildProcess.hpp"

namespace testsupport {

class DesktopSession {
 public:
  // Throws std::runtime_error when the display or the bus cannot be started within a few seconds.
  DesktopSession();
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

 private:
  std::unique_ptr<BackgroundProcess> xvfb_;
  std::unique_ptr<BackgroundProcess> bus_;
  std::string display_;
  std::string busAddress_;
};

}  // namespace testsupport
