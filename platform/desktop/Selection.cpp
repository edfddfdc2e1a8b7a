/*
 * Fetches the primary selection by asking its owner to convert it to UTF-8 and store it as a
 * property on a small window made for the purpose. Each call opens and closes its own connection,
 * so it shares no state and sees only its own events.
 */
#include "platform/desktop/Selection.hpp"

#include "platform/desktop/XDisplay.hpp"

#include <poll.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace platform::desktop {

namespace {

using Connection = std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)>;

}  // namespace

std::optional<std::string> primarySelectionText(std::chrono::milliseconds timeout) {
  const std::optional<XDisplay> display = openDisplay();
  if (!display) return std::nullopt;
  Connection connection(display->connection, &xcb_disconnect);
  xcb_connection_t* c = connection.get();

  const xcb_atom_t utf8 = internAtom(c, "UTF8_STRING");
  const xcb_atom_t target = internAtom(c, "CORVANE_SELECTION");
  const xcb_atom_t incr = internAtom(c, "INCR");
  const xcb_window_t window = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, display->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, 0, nullptr);
  xcb_convert_selection(c, window, XCB_ATOM_PRIMARY, utf8, target, XCB_CURRENT_TIME);
  xcb_flush(c);

  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::optional<std::string> text;
  bool answered = false;
  while (!answered) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
    // A timeout or an interrupted poll goes back to the deadline check, which alone ends the wait.
    if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
      // The top bit marks an event sent by another client, as the owner's answer is: 159 & 0x7f is
      // 31, XCB_SELECTION_NOTIFY.
      if ((event->response_type & 0x7f) == XCB_SELECTION_NOTIFY) {
        answered = true;
        const auto* notify = reinterpret_cast<xcb_selection_notify_event_t*>(event);
        // No property means the conversion was refused or nobody owns the selection; that still
        // counts as an answer and ends the wait.
        if (notify->property != XCB_ATOM_NONE) {
          std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
              xcb_get_property_reply(c, xcb_get_property(c, 1, window, target, XCB_GET_PROPERTY_TYPE_ANY, 0, 1u << 24), nullptr),
              &std::free);
          // The INCR type only announces a transfer in pieces, which is not collected here, so the
          // result stays empty.
          if (reply && reply->type != incr && reply->format == 8) {
            text = std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                               static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
          }
        }
      }
      std::free(event);
    }
    if (xcb_connection_has_error(c)) break;
  }
  xcb_destroy_window(c, window);
  xcb_flush(c);
  return text;
}

}  // namespace platform::desktop
