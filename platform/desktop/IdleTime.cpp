#include "platform/desktop/IdleTime.hpp"

#include "platform/desktop/XDisplay.hpp"

#include <xcb/screensaver.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <mutex>

namespace platform::desktop {

std::optional<double> userIdleSeconds() {
  // One connection for the life of the process: the model asks four times a second.
  static SharedDisplay shared;
  std::lock_guard lock(shared.mutex());
  const XDisplay* display = shared.get();
  if (!display) return std::nullopt;
  xcb_connection_t* connection = display->connection;
  const xcb_window_t root = display->root;
  std::unique_ptr<xcb_screensaver_query_info_reply_t, decltype(&std::free)> info(
      xcb_screensaver_query_info_reply(connection, xcb_screensaver_query_info(connection, root), nullptr), &std::free);
  if (!info) return std::nullopt;
  return info->ms_since_user_input / 1000.0;
}

}  // namespace platform::desktop
