/*
 * Finds the title of the terminal window behind a device by joining two views: the process table
 * in /proc, which says who runs on the terminal and who started them, and the X server's windows,
 * which carry the process ids of their owners. A reply key is first turned into a device path; the
 * title lookup then takes that path, collects the processes on it and climbs from each towards its
 * ancestors until one owns a window. Each lookup reads both views afresh and keeps nothing between
 * calls.
 */
#include "platform/desktop/TerminalTitle.hpp"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <vector>

namespace platform::desktop {
namespace {

struct ProcessEntry {
  int parent = 0;
  unsigned long long terminal = 0;  // tty_nr of /proc/<pid>/stat
};

// pid -> parent and controlling terminal, from /proc.
std::map<int, ProcessEntry> processTable() {
  std::map<int, ProcessEntry> table;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    // A process can end between the listing and this read, so an unreadable entry is skipped
    // rather than failing the whole table.
    if (!std::getline(stat, line)) continue;
    // The command name is in parentheses and may hold anything: fields start after the last ")".
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    // From "12 (a) b) S 7 12 12 34816" this leaves " S 7 12 12 34816", which gives parent 7 and
    // terminal 34816.
    std::istringstream fields(line.substr(close + 1));
    std::string state;
    ProcessEntry process;
    int group = 0, session = 0;
    if (!(fields >> state >> process.parent >> group >> session >> process.terminal)) continue;
    table[std::atoi(name.c_str())] = process;
  }
  return table;
}

using Connection = std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)>;

xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
  // The 1 asks only for an atom that exists already. If no client has ever made it, the result is
  // none and property() returns nothing for it.
  const auto cookie = xcb_intern_atom(connection, 1, static_cast<uint16_t>(std::char_traits<char>::length(name)), name);
  std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(xcb_intern_atom_reply(connection, cookie, nullptr),
                                                                       &std::free);
  return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

std::optional<std::string> property(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t name,
                                    xcb_atom_t type) {
  if (name == XCB_ATOM_NONE) return std::nullopt;
  const auto cookie = xcb_get_property(connection, 0, window, name, static_cast<xcb_atom_t>(type), 0, 4096);
  std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
      xcb_get_property_reply(connection, cookie, nullptr), &std::free);
  // An absent property has no type. One stored under a type other than the requested one comes
  // back with its type but no bytes, so the result is an empty string; the reader of process ids
  // therefore checks for four bytes.
  if (!reply || reply->type == XCB_ATOM_NONE) return std::nullopt;
  const auto* data = static_cast<const char*>(xcb_get_property_value(reply.get()));
  return std::string(data, static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
}

// Every window with a _NET_WM_PID, down to `depth` levels below the root (window managers put
// client windows inside frames).
void windowsByProcess(xcb_connection_t* connection, xcb_window_t parent, int depth, xcb_atom_t pidAtom,
                      std::multimap<int, xcb_window_t>& found) {
  const auto cookie = xcb_query_tree(connection, parent);
  std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> tree(xcb_query_tree_reply(connection, cookie, nullptr),
                                                                     &std::free);
  if (!tree) return;
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  const int count = xcb_query_tree_children_length(tree.get());
  for (int index = 0; index < count; ++index) {
    if (const auto pid = property(connection, children[index], pidAtom, XCB_ATOM_CARDINAL); pid && pid->size() >= 4) {
      uint32_t value = 0;
      std::copy_n(pid->data(), 4, reinterpret_cast<char*>(&value));
      found.emplace(static_cast<int>(value), children[index]);
    }
    // Descends whether or not the child had a process id. With a depth of 3 at the root, its
    // children, grandchildren and great-grandchildren are looked at.
    if (depth > 1) windowsByProcess(connection, children[index], depth - 1, pidAtom, found);
  }
}

}  // namespace

std::string terminalDevice(const std::string& replyKey) {
  if (replyKey.empty() || replyKey == "." || replyKey == "..") return {};
  for (char c : replyKey) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                         c == '_' || c == '-';
    if (!allowed) return {};
  }
  std::string relative = replyKey;
  std::replace(relative.begin(), relative.end(), '-', '/');
  // Dashes have become slashes by now, so "a-..-b" would read "a/../b"; refusing ".." keeps such a
  // key from climbing out of /dev. "pts-4" passes as "pts/4".
  if (relative.find("..") != std::string::npos) return {};
  const std::string device = "/dev/" + relative;
  struct stat info {};
  if (stat(device.c_str(), &info) != 0 || !S_ISCHR(info.st_mode)) return {};
  return device;
}

std::string terminalWindowTitle(const std::string& device) {
  struct stat info {};
  if (device.empty() || stat(device.c_str(), &info) != 0 || !S_ISCHR(info.st_mode)) return {};
  // tty_nr packs the device numbers as the kernel's new_encode_dev does.
  const unsigned long long major = ::major(info.st_rdev), minor = ::minor(info.st_rdev);
  // The low 8 bits of the minor number stay at the bottom, the major number goes above them and
  // the rest of the minor number starts at bit 20. Major 136 with minor 4 gives 34820; with minor
  // 300 it gives 0x10882C.
  const unsigned long long terminal = (minor & 0xffULL) | (major << 8) | ((minor & ~0xffULL) << 12);

  const auto table = processTable();
  std::vector<int> onTerminal;
  for (const auto& [pid, process] : table)
    if (process.terminal == terminal) onTerminal.push_back(pid);
  // Nothing runs on the terminal, so the X server is not contacted at all.
  if (onTerminal.empty()) return {};

  Connection connection(xcb_connect(nullptr, nullptr), &xcb_disconnect);
  if (!connection || xcb_connection_has_error(connection.get())) return {};
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection.get())).data;
  if (screen == nullptr) return {};
  std::multimap<int, xcb_window_t> windows;
  windowsByProcess(connection.get(), screen->root, 3, atom(connection.get(), "_NET_WM_PID"), windows);

  const xcb_atom_t netName = atom(connection.get(), "_NET_WM_NAME");
  const xcb_atom_t utf8 = atom(connection.get(), "UTF8_STRING");
  for (int pid : onTerminal) {
    // The table is read while processes come and go, so its parent links could form a loop; a
    // process id seen twice ends the climb, as does reaching process 1 or 0.
    std::set<int> seen;
    // Nearest ancestor first: the terminal emulator owns the window, its shell runs on the tty.
    for (int current = table.at(pid).parent; current > 1 && seen.insert(current).second;) {
      const auto window = windows.find(current);
      // The first ancestor with a window decides, even if that window has no title. For a shell
      // 500 started by an emulator 400, a command 510 on the same terminal climbs past 500 and
      // stops at 400.
      if (window != windows.end()) {
        if (auto name = property(connection.get(), window->second, netName, utf8)) return *name;
        return property(connection.get(), window->second, XCB_ATOM_WM_NAME, static_cast<xcb_atom_t>(XCB_ATOM_ANY))
            .value_or("");
      }
      const auto parent = table.find(current);
      if (parent == table.end()) break;
      current = parent->second.parent;
    }
  }
  return {};
}

}  // namespace platform::desktop
