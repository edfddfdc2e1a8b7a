/*
 * Maps a bundle identifier to a process name through one fixed table, then scans /proc for it; the
 * permission answer is constant and ignores that scan.
 */
#include "app/tour/TerminalAutomation.hpp"

#include <QDir>
#include <QFile>

namespace corvane::tour {

const std::vector<std::pair<QString, QString>>& tourTerminals() {
  static const std::vector<std::pair<QString, QString>> terminals = {
      {QStringLiteral("com.googlecode.iterm2"), QStringLiteral("iTerm2")},
      {QStringLiteral("com.apple.Terminal"), QStringLiteral("Terminal")},
  };
  return terminals;
}

bool ProcessTerminals::running(const QString& bundleId) {
  QString name;
  for (const auto& [id, title] : tourTerminals())
    if (id == bundleId) name = title;
  // An identifier outside the table ends here, before /proc is read.
  if (name.isEmpty()) return false;
  const QDir proc(QStringLiteral("/proc"));
  for (const QString& entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    bool numeric = false;
    entry.toLongLong(&numeric);
    if (!numeric) continue;
    QFile comm(proc.filePath(entry + QStringLiteral("/comm")));
    // The kernel ends comm with a newline, hence the trim before the exact comparison; a process
    // gone since the listing fails to open and is skipped.
    if (comm.open(QIODevice::ReadOnly) && QString::fromUtf8(comm.readAll()).trimmed() == name) return true;
  }
  return false;
}

std::int32_t ProcessTerminals::automation(const QString&, bool) { return automationAllowed; }

}  // namespace corvane::tour
