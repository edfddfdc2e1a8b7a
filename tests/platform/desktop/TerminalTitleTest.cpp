// The terminal window's title, found from a reply key on a private X display: a window that
// names its owner's process, and a shell session on a pseudo-terminal below that owner.

#include "platform/desktop/TerminalTitle.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/DesktopSession.hpp"
#include "tests/support/TempDir.hpp"

using namespace std::chrono_literals;
using platform::desktop::terminalDevice;
using platform::desktop::terminalWindowTitle;

namespace {

// A pseudo-terminal pair; the slave's name is "/dev/pts/N".
struct PseudoTerminal {
  PseudoTerminal() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) throw std::runtime_error("no pseudo-terminal");
    slave = ptsname(master);
  }
  ~PseudoTerminal() { close(master); }
  int master = -1;
  std::string slave;
};

// A child process that starts a session on the terminal and waits: what a shell in a terminal
// emulator is. Its parent (this test) plays the emulator.
struct SessionOn {
  explicit SessionOn(const std::string& device) {
    pid = fork();
    if (pid == 0) {
      setsid();
      const int fd = open(device.c_str(), O_RDWR);  // the session leader's first terminal: controlling
      if (fd < 0) _exit(1);
      pause();
      _exit(0);
    }
    // Wait (up to a minute) until the kernel shows the terminal as the child's.
    for (int attempt = 0; attempt < 6000; ++attempt) {
      std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
      std::string line;
      std::getline(stat, line);
      std::istringstream fields(line.substr(line.rfind(')') + 2));
      std::string state;
      long parent, group, session, terminal = 0;
      fields >> state >> parent >> group >> session >> terminal;
      if (terminal != 0) return;
      std::this_thread::sleep_for(10ms);
    }
  }
  ~SessionOn() {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  pid_t pid = -1;
};

xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
  auto* reply = xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
  const xcb_atom_t value = reply->atom;
  free(reply);
  return value;
}

}  // namespace

TEST(TerminalTitleTest, ReplyKeysNameTerminalDevicesOnly) {
  PseudoTerminal terminal;
  ASSERT_EQ(terminal.slave.rfind("/dev/pts/", 0), 0u);
  const std::string key = "pts-" + terminal.slave.substr(9);
  EXPECT_EQ(terminalDevice(key), terminal.slave);
  for (const char* bad : {"", ".", "..", "pts/0", "pts-..-..-etc-passwd", "null\"; rm -rf", "pts-999999", "shm"})
    EXPECT_EQ(terminalDevice(bad), "") << bad;
  EXPECT_EQ(terminalDevice("null"), "/dev/null");  // a character device, but no terminal runs there
  EXPECT_EQ(terminalWindowTitle("/dev/null"), "");
}

TEST(TerminalTitleTest, TitleOfTheWindowOwningTheSessionOnTheTerminal) {
  testsupport::DesktopSession desktop;
  testsupport::ScopedEnv display("DISPLAY", desktop.display().c_str());
  PseudoTerminal terminal;
  PseudoTerminal idle;  // no session on it

  xcb_connection_t* connection = xcb_connect(desktop.display().c_str(), nullptr);
  ASSERT_FALSE(xcb_connection_has_error(connection));
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  const auto makeWindow = [&](uint32_t pid, const std::string& netName, const std::string& plainName) {
    const xcb_window_t window = xcb_generate_id(connection);
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 200, 100, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, atom(connection, "_NET_WM_PID"), XCB_ATOM_CARDINAL,
                        32, 1, &pid);
    if (!netName.empty())
      xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, atom(connection, "_NET_WM_NAME"),
                          atom(connection, "UTF8_STRING"), 8, static_cast<uint32_t>(netName.size()), netName.data());
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        static_cast<uint32_t>(plainName.size()), plainName.data());
    xcb_map_window(connection, window);
  };
  makeWindow(999999, "someone else's window", "other");
  makeWindow(static_cast<uint32_t>(getpid()), "\xE2\x9C\xB3 Refactor the parser (node)", "plain");
  xcb_flush(connection);
  free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));

  {
    SessionOn shell(terminal.slave);
    EXPECT_EQ(terminalWindowTitle(terminal.slave), "\xE2\x9C\xB3 Refactor the parser (node)");
    EXPECT_EQ(terminalWindowTitle(idle.slave), "");
  }
  // Without a display there is nothing to ask.
  testsupport::ScopedEnv noDisplay("DISPLAY", ":999");
  SessionOn shell(terminal.slave);
  EXPECT_EQ(terminalWindowTitle(terminal.slave), "");
  xcb_disconnect(connection);
}
