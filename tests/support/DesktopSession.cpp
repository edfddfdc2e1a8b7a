#include "tests/support/DesktopSession.hpp"

#include <stdexcept>

namespace testsupport {

DesktopSession::DesktopSession() {
  using namespace std::chrono_literals;
  // -displayfd: the server picks a free display number and writes it once it accepts clients.
  xvfb_ = std::make_unique<BackgroundProcess>(
      std::vector<std::string>{"Xvfb", "-displayfd", "1", "-screen", "0", "1512x982x24", "-nolisten", "tcp"});
  const auto number = xvfb_->readLine(20s);
  if (!number || number->empty()) throw std::runtime_error("Xvfb did not start");
  display_ = ":" + *number;
  bus_ = std::make_unique<BackgroundProcess>(
      std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--print-address=1"});
  const auto address = bus_->readLine(20s);
  if (!address || address->empty()) throw std::runtime_error("the session bus did not start");
  busAddress_ = *address;
}

DesktopSession::~DesktopSession() = default;

std::map<std::string, std::optional<std::string>> DesktopSession::clientEnvironment() const {
  return {{"DISPLAY", display_},
          {"DBUS_SESSION_BUS_ADDRESS", busAddress_},
          {"QT_QPA_PLATFORM", "xcb"},
          {"WAYLAND_DISPLAY", std::nullopt}};
}

bool DesktopSession::available() { return programAvailable("Xvfb") && programAvailable("dbus-daemon"); }

}  // namespace testsupport
