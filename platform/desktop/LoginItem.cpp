#include "platform/desktop/LoginItem.hpp"

#include <fstream>
#include <stdexcept>
#include <system_error>

#include "platform/paths/Paths.hpp"

namespace platform::desktop {

namespace {

// A path as one argument of a desktop entry's Exec key: in double quotes, with the double quote,
// backquote, dollar sign and backslash escaped by a backslash, and every backslash of that result
// doubled again (the string escape of the desktop-entry format); % becomes %%.
std::string execArgument(const std::string& path) {
  std::string quoted = "\"";
  for (char c : path) {
    if (c == '\\') {
      quoted += "\\\\\\\\";  // \\ : an escaped backslash, escaped again as a string
      continue;
    }
    if (c == '"' || c == '`' || c == '$') quoted += "\\\\";
    if (c == '%') quoted += '%';
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace

std::filesystem::path autostartEntry() { return paths::configHome() / "autostart" / "com.morvessa.corvane.desktop"; }

bool loginItemEnabled() {
  std::ifstream in(autostartEntry());
  if (!in) return false;
  for (std::string line; std::getline(in, line);) {
    if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return false;
  }
  return true;
}

void registerLoginItem(const std::string& executable) {
  const std::filesystem::path entry = autostartEntry();
  std::error_code error;
  std::filesystem::create_directories(entry.parent_path(), error);
  const std::filesystem::path temporary = entry.string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Corvane\n"
           "Comment=Speaks your coding agents' replies aloud\n"
        << "Exec=" << execArgument(executable) << "\n"
        << "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
    if (!out.flush()) throw std::runtime_error("cannot write " + temporary.string());
  }
  std::filesystem::rename(temporary, entry, error);
  if (error) {
    std::filesystem::remove(temporary, error);
    throw std::runtime_error("cannot write " + entry.string());
  }
}

void unregisterLoginItem() {
  std::error_code error;
  std::filesystem::remove(autostartEntry(), error);
}

}  // namespace platform::desktop
