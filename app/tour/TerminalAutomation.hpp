#pragma once
// Which supported terminals run, and whether the app may drive them to jump to a tab. On macOS
// this is the Automation permission of each terminal; X11 has no such permission, so the Linux
// stand-in finds the terminals among the running processes and answers "allowed" (0) for them.

#include <QString>

#include <cstdint>
#include <utility>
#include <vector>

namespace corvane::tour {

// (bundle identifier, name), in the order the permissions screen checks them.
const std::vector<std::pair<QString, QString>>& tourTerminals();

// Statuses of an automation check.
inline constexpr std::int32_t automationAllowed = 0;
inline constexpr std::int32_t automationRefused = -1743;
inline constexpr std::int32_t automationUndecided = -1744;
inline constexpr std::int32_t automationUnnamed = -600;

class TerminalAutomation {
 public:
  virtual ~TerminalAutomation() = default;
  // Whether an application with this bundle identifier runs now.
  virtual bool running(const QString& bundleId) = 0;
  // The permission status for this terminal; `ask` may let the system ask the user first. Called
  // off the main thread.
  virtual std::int32_t automation(const QString& bundleId, bool ask) = 0;
};

// The Linux stand-in: a terminal runs when a process whose command name is the terminal's
// (iTerm2, Terminal) runs; every running one is allowed.
class ProcessTerminals final : public TerminalAutomation {
 public:
  bool running(const QString& bundleId) override;
  std::int32_t automation(const QString& bundleId, bool ask) override;
};

}  // namespace corvane::tour
