/*
 * Tests $DISPLAY by opening a connection and closing it at once.
 */
#include "platform/desktop/DisplayCheck.hpp"

#include <xcb/xcb.h>

#include <cstdlib>

namespace platform::desktop {

std::optional<std::string> displayProblem() {
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') return "DISPLAY is not set";
  xcb_connection_t* connection = xcb_connect(name, nullptr);
  // xcb_connect reports failure through the connection's error state, and even a failed connection
  // must be passed to xcb_disconnect.
  const bool opened = connection != nullptr && xcb_connection_has_error(connection) == 0;
  if (connection != nullptr) xcb_disconnect(connection);
  if (opened) return std::nullopt;
  return "the X display '" + std::string(name) + "' cannot be opened";
}

}  // namespace platform::desktop
