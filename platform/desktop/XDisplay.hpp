#pragma once
// Opening the X display and naming atoms, shared by the desktop services of this folder (code
// outside platform/desktop never includes xcb).

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

namespace platform::desktop {

struct XDisplay {
  xcb_connection_t* connection = nullptr;  // owned by the caller (xcb_disconnect)
  xcb_window_t root = 0;
};

// A new connection to $DISPLAY and its default screen's root window; none without a display.
inline std::optional<XDisplay> openDisplay() {
  int screenNumber = 0;
  xcb_connection_t* connection = xcb_connect(nullptr, &screenNumber);
  if (!connection || xcb_connection_has_error(connection)) {
    if (connection) xcb_disconnect(connection);
    return std::nullopt;
  }
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
  for (int i = 0; i < screenNumber && screens.rem; ++i) xcb_screen_next(&screens);
  return XDisplay{connection, screens.data->root};
}

// One connection kept for the life of the process and opened again after an error, for what is
// asked often (key names, idle time). Callers hold mutex() while they use the connection.
class SharedDisplay {
 public:
  std::mutex& mutex() noexcept { return mutex_; }
  // The connection and root, opened on first use or after an error; nullptr without a display.
  const XDisplay* get() {
    if (display_ && xcb_connection_has_error(display_->connection)) {
      xcb_disconnect(display_->connection);
      display_.reset();
    }
    if (!display_) display_ = openDisplay();
    return display_ ? &*display_ : nullptr;
  }

 private:
  std::mutex mutex_;
  std::optional<XDisplay> display_;
};

inline xcb_atom_t internAtom(xcb_connection_t* connection, const char* name) {
  std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
      xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr),
      &std::free);
  return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

}  // namespace platform::desktop
