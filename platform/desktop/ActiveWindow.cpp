/*
 * Follows the root window's active-window property over a private X connection and reports the
 * application behind it. The constructor selects property events and starts a thread, which
 * reports the current window once and then sleeps in poll until the server or the wake descriptor
 * has something. Several changes found in one pass over the queue lead to a single report of the
 * latest state. The destructor signals wake and joins the thread before it releases what the
 * thread uses.
 */
#include "platform/desktop/ActiveWindow.hpp"

#include "platform/desktop/XDisplay.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <thread>

namespace platform::desktop {

namespace {

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

// Reads the first 32-bit item of a property. A missing property has format 0 and so gives none, as
// does a failed request.
std::optional<std::uint32_t> cardinal(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property) {
  Reply<xcb_get_property_reply_t> reply(
      xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1), nullptr), &std::free);
  if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4) return std::nullopt;
  return *static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
}

}  // namespace

struct ActiveWindowWatch::State {
  xcb_connection_t* connection = nullptr;
  xcb_window_t root = 0;
  xcb_atom_t activeAtom = 0;
  xcb_atom_t pidAtom = 0;
  int wake = -1;
  std::function<void(const ActiveApplication&)> changed;
  std::thread listener;

  ActiveApplication current() {
    ActiveApplication app;
    const auto window = cardinal(connection, root, activeAtom);
    // A window id of 0 means that no window is active; the empty application is reported then.
    if (!window || *window == 0) return app;
    app.pid = static_cast<int>(cardinal(connection, *window, pidAtom).value_or(0));
    Reply<xcb_get_property_reply_t> klass(
        xcb_get_property_reply(connection, xcb_get_property(connection, 0, *window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256), nullptr),
        &std::free);
    if (klass && klass->format == 8) {
      // WM_CLASS is "instance\0class\0".
      const char* data = static_cast<const char*>(xcb_get_property_value(klass.get()));
      const std::string both(data, static_cast<std::size_t>(xcb_get_property_value_length(klass.get())));
      const std::size_t split = both.find('\0');
      if (split != std::string::npos) {
        // For "xterm\0XTerm\0" split is 5, rest is "XTerm\0" and the class is "XTerm". Without the
        // closing zero, find gives npos and substr keeps all of rest.
        const std::string rest = both.substr(split + 1);
        app.windowClass = rest.substr(0, rest.find('\0'));
      }
    }
    return app;
  }

  void listen() {
    changed(current());
    for (;;) {
      bool moved = false;
      while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
        // The mask strips the top bit, which marks events sent by another client.
        if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY &&
            reinterpret_cast<xcb_property_notify_event_t*>(event)->atom == activeAtom) {
          moved = true;
        }
        std::free(event);
      }
      if (xcb_connection_has_error(connection)) return;
      if (moved) {
        // Waiting for the replies may have queued further events: look again before sleeping.
        changed(current());
        continue;
      }
      pollfd fds[2] = {{xcb_get_file_descriptor(connection), POLLIN, 0}, {wake, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
      if (fds[1].revents) return;
    }
  }
};

ActiveWindowWatch::ActiveWindowWatch(std::function<void(const ActiveApplication&)> changed) : state_(std::make_unique<State>()) {
  const std::optional<XDisplay> display = openDisplay();
  if (!display) throw std::runtime_error("no X display to follow the active window on");
  state_->connection = display->connection;
  state_->root = display->root;
  state_->activeAtom = internAtom(state_->connection, "_NET_ACTIVE_WINDOW");
  state_->pidAtom = internAtom(state_->connection, "_NET_WM_PID");
  const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  // Selected before the listener's first read, so a change after that read arrives as an event and
  // is not lost.
  xcb_change_window_attributes(state_->connection, state_->root, XCB_CW_EVENT_MASK, &mask);
  xcb_flush(state_->connection);
  state_->changed = std::move(changed);
  state_->wake = ::eventfd(0, EFD_CLOEXEC);
  state_->listener = std::thread([state = state_.get()] { state->listen(); });
}

ActiveWindowWatch::~ActiveWindowWatch() {
  const std::uint64_t one = 1;
  // Nothing reads this count, so wake stays readable and the listener sees it even if it was not
  // yet in poll.
  [[maybe_unused]] const ssize_t written = ::write(state_->wake, &one, sizeof one);
  // The thread uses the descriptor and the connection, so both must outlive it.
  state_->listener.join();
  ::close(state_->wake);
  xcb_disconnect(state_->connection);
}

}  // namespace platform::desktop
