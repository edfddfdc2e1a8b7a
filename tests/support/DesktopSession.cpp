#include "tests/support/DesktopSession.hpp"

#include <filesystem>
#include <stdexcept>

#include "tests/support/Polling.hpp"

namespace testsupport {

DesktopSession::DesktopSession(const std::string& screen) {
  using namespace std::chrono_literals;
  // -displayfd: the server picks a free display number and writes it once it accepts clients.
  // -noreset: it keeps its state when its last client leaves.
  xvfb_ = std::make_unique<BackgroundProcess>(std::vector<std::string>{
      "Xvfb", "-displayfd", "1", "-screen", "0", screen + "x24", "-nolisten", "tcp", "-noreset"});
  const auto number = xvfb_->readLine(60s);
  if (!number || number->empty()) throw std::runtime_error("Xvfb did not start");
  display_ = ":" + *number;
  bus_ = std::make_unique<BackgroundProcess>(
      std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--print-address=1"});
  const auto address = bus_->readLine(60s);
  if (!address || address->empty()) throw std::runtime_error("the session bus did not start");
  busAddress_ = *address;
}

DesktopSession::~DesktopSession() {
  windowManager_.reset();
  if (!home_.empty()) {
    std::error_code error;
    std::filesystem::remove_all(home_, error);
  }
}

void DesktopSession::startWindowManager() {
  using namespace std::chrono_literals;
  // Its own HOME: openbox reads and writes its settings there, never the user's.
  char folder[] = "/tmp/openbox-home-XXXXXX";
  if (mkdtemp(folder) == nullptr) throw std::runtime_error("no folder for openbox");
  home_ = folder;
  ProcessOptions options;
  options.environment = clientEnvironment();
  options.environment["HOME"] = home_;
  options.environment["XDG_CONFIG_HOME"] = std::nullopt;
  // A manager that has taken the screen names its check window on the root window, but openbox
  // does so before it handles windows: one mapped in between is never mapped (its map request is
  // lost). The list of managed windows on the root window comes once it does.
  const auto managed = [&] {
    const std::string root = run({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK", "_NET_CLIENT_LIST"});
    return root.find("window id") != std::string::npos && root.find("_NET_CLIENT_LIST(WINDOW)") != std::string::npos;
  };
  // On a loaded machine openbox has once neither come up nor ended in the time given: a fresh
  // start then gets its own chance, and the error says which of the two happened.
  constexpr auto startWait = 60s;
  std::string outcome;
  for (int attempt = 0; attempt < 3; ++attempt) {
    windowManager_ = std::make_unique<BackgroundProcess>(std::vector<std::string>{"openbox", "--sm-disable"}, options);
    const bool taken = waitFor([&] { return managed() || !windowManager_->running(); }, startWait, 50ms) && managed();
    if (taken) return;
    outcome = windowManager_->running() ? "it was still starting after " + std::to_string(startWait.count()) + " s"
                                        : "it ended with status " + std::to_string(windowManager_->stop());
    windowManager_.reset();
  }
  throw std::runtime_error("openbox did not take the screen in three starts; the last time " + outcome);
}

std::vector<std::string> missingOverlayHints(const DesktopSession& session, const std::string& window,
                                             bool takesKeyboard) {
  const std::string shown =
      session.run({"xprop", "-id", window, "_NET_WM_STATE", "_NET_WM_DESKTOP", "WM_HINTS"});
  std::vector<std::string> missing;
  for (const char* hint : {"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER",
                           "_NET_WM_DESKTOP(CARDINAL) = 4294967295",
                           takesKeyboard ? "Client accepts input or input focus: True"
                                         : "Client accepts input or input focus: False"}) {
    if (shown.find(hint) == std::string::npos) missing.push_back(hint);
  }
  if (!missing.empty()) missing.push_back("xprop showed: " + shown);
  return missing;
}

bool DesktopSession::windowManagerAvailable() { return programAvailable("openbox"); }

void DesktopSession::paintDesktop(const std::string& colour) const {
  ProcessOptions options;
  options.environment = clientEnvironment();
  options.timeout = std::chrono::seconds(60);
  if (runProcess({"xsetroot", "-solid", colour}, options).exitStatus != 0) {
    throw std::runtime_error("xsetroot could not paint the desktop");
  }
}

std::string DesktopSession::run(const std::vector<std::string>& argv) const {
  ProcessOptions options;
  options.environment = clientEnvironment();
  options.timeout = std::chrono::seconds(60);
  const ProcessResult result = runProcess(argv, options);
  return result.exitStatus == 0 ? result.standardOutput : std::string();
}

std::map<std::string, std::optional<std::string>> DesktopSession::clientEnvironment() const {
  return {{"DISPLAY", display_},
          {"DBUS_SESSION_BUS_ADDRESS", busAddress_},
          {"QT_QPA_PLATFORM", "xcb"},
          {"WAYLAND_DISPLAY", std::nullopt}};
}

bool DesktopSession::available() { return programAvailable("Xvfb") && programAvailable("dbus-daemon"); }

}  // namespace testsupport
