/*
 * Writes the window manager's hints for small overlay windows, and reads back whether a compositor
 * runs, where a window is, its frame and the tray's colour. Apart from the frame query, the public
 * functions lock one shared display, fetch its connection under that lock and give up when there
 * is none. The two that write properties end with a round trip, so the server has handled the
 * changes before the caller goes on. The frame query uses its own connection because it may sleep
 * while waiting for the manager.
 */
#include "platform/desktop/OverlayWindow.hpp"

#include "platform/desktop/XDisplay.hpp"

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <string>
#include <vector>

namespace platform::desktop {

namespace {

// xcb hands over each reply as a malloc'ed block the caller must free; a failed request gives
// null, which is tested before reading.
template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

SharedDisplay& display() {
  static SharedDisplay shared;
  return shared;
}

// The default screen's number, for the per-screen selection names.
int screenNumber() {
  // ":0.1" gives 1 and ":0" gives 0. The search for the dot starts at the last colon, so dots in a
  // host name before it are not taken for the screen separator.
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr) return 0;
  const std::string text(name);
  const auto colon = text.rfind(':');
  const auto dot = text.find('.', colon == std::string::npos ? 0 : colon);
  return dot == std::string::npos ? 0 : std::atoi(text.c_str() + dot + 1);
}

xcb_window_t ownerOf(xcb_connection_t* c, xcb_atom_t selection) {
  if (selection == XCB_ATOM_NONE) return XCB_WINDOW_NONE;
  Reply<xcb_get_selection_owner_reply_t> reply(
      xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr), &std::free);
  return reply ? reply->owner : static_cast<xcb_window_t>(XCB_WINDOW_NONE);
}

xcb_window_t selectionOwner(xcb_connection_t* c, const std::string& selection) {
  return ownerOf(c, internAtom(c, selection.c_str()));
}

// Reads up to 1024 atoms. A property that is absent or has another type or format gives an empty
// list. The value length is in bytes, hence the division: 12 bytes are three atoms.
std::vector<xcb_atom_t> atomList(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property) {
  Reply<xcb_get_property_reply_t> reply(
      xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, XCB_ATOM_ATOM, 0, 1024), nullptr), &std::free);
  if (!reply || reply->format != 32 || reply->type != XCB_ATOM_ATOM) return {};
  const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
  return {atoms, atoms + xcb_get_property_value_length(reply.get()) / 4};
}

// A round trip: the server has the properties before the toolkit's own connection maps the window.
bool roundTrip(xcb_connection_t* c) {
  Reply<xcb_get_input_focus_reply_t> sync(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr), &std::free);
  return sync != nullptr;
}

}  // namespace

bool markOverlayWindow(std::uint32_t window, OverlayKind kind) {
  SharedDisplay& shared = display();
  std::lock_guard lock(shared.mutex());
  const XDisplay* x = shared.get();
  if (x == nullptr || window == 0) return false;
  xcb_connection_t* c = x->connection;

  const xcb_atom_t state = internAtom(c, "_NET_WM_STATE");
  // The property is replaced as a whole, so the states already there are read first and kept. With
  // one other state present, four atoms are written; a second call finds its own three and adds
  // none.
  std::vector<xcb_atom_t> states = atomList(c, window, state);
  for (const char* name : {"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER", "_NET_WM_STATE_STICKY"}) {
    const xcb_atom_t atom = internAtom(c, name);
    if (std::find(states.begin(), states.end(), atom) == states.end()) states.push_back(atom);
  }
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, state, XCB_ATOM_ATOM, 32,
                      static_cast<std::uint32_t>(states.size()), states.data());

  const std::uint32_t everyWorkspace = 0xFFFFFFFF;
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, internAtom(c, "_NET_WM_DESKTOP"), XCB_ATOM_CARDINAL, 32, 1,
                      &everyWorkspace);

  const xcb_atom_t type = internAtom(c, "_NET_WM_WINDOW_TYPE");
  // The atoms stand in order of preference: a manager takes the first type it knows.
  // OverlayKind::floating matches neither branch, so the type property is left untouched.
  if (kind == OverlayKind::notification) {
    const xcb_atom_t types[] = {internAtom(c, "_NET_WM_WINDOW_TYPE_NOTIFICATION"),
                                internAtom(c, "_NET_WM_WINDOW_TYPE_UTILITY")};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, type, XCB_ATOM_ATOM, 32, 2, types);
  } else if (kind == OverlayKind::dock) {
    const xcb_atom_t dock = internAtom(c, "_NET_WM_WINDOW_TYPE_DOCK");
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, type, XCB_ATOM_ATOM, 32, 1, &dock);
  }
  return roundTrip(c);
}

bool reserveTopStrip(std::uint32_t window, int bottom, int left, int right) {
  SharedDisplay& shared = display();
  std::lock_guard lock(shared.mutex());
  const XDisplay* x = shared.get();
  if (x == nullptr || window == 0) return false;
  xcb_connection_t* c = x->connection;
  // A negative int cast straight to unsigned would become a huge strip (-1 turns into 4294967295),
  // so it is clamped to 0. For bottom 32, left 0 and right 1919 the array below holds 32 at index
  // 2, 1919 at index 9 and zeros elsewhere.
  const auto cardinal = [](int value) { return static_cast<std::uint32_t>(std::max(0, value)); };
  // left, right, top, bottom; then the start and end of each strip along its edge.
  const std::uint32_t partial[12] = {0, 0, cardinal(bottom), 0, 0, 0, 0, 0, cardinal(left), cardinal(right), 0, 0};
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, internAtom(c, "_NET_WM_STRUT_PARTIAL"), XCB_ATOM_CARDINAL, 32,
                      12, partial);
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, internAtom(c, "_NET_WM_STRUT"), XCB_ATOM_CARDINAL, 32, 4,
                      partial);
  return roundTrip(c);
}

bool compositorRunning() {
  SharedDisplay& shared = display();
  std::lock_guard lock(shared.mutex());
  const XDisplay* x = shared.get();
  if (x == nullptr) return false;
  // The selection's atom is interned once per connection: each look is then one round trip.
  static const xcb_connection_t* internedOn = nullptr;  // guarded by the display's mutex
  static xcb_atom_t selection = XCB_ATOM_NONE;
  // Interned again when the connection is another one, since a new server may number its atoms
  // differently, or when the last attempt gave none.
  if (internedOn != x->connection || selection == XCB_ATOM_NONE) {
    selection = internAtom(x->connection, ("_NET_WM_CM_S" + std::to_string(screenNumber())).c_str());
    internedOn = x->connection;
  }
  return ownerOf(x->connection, selection) != XCB_WINDOW_NONE;
}

std::optional<ScreenPlace> windowPlace(std::uint32_t window) {
  SharedDisplay& shared = display();
  std::lock_guard lock(shared.mutex());
  const XDisplay* x = shared.get();
  if (x == nullptr || window == 0) return std::nullopt;
  xcb_connection_t* c = x->connection;
  // Both questions go out before either answer is read: one round trip.
  const xcb_get_geometry_cookie_t size = xcb_get_geometry(c, window);
  // The geometry's own x and y are relative to the parent, often the manager's frame, so the
  // window's corner (0, 0) is translated to root coordinates instead.
  const xcb_translate_coordinates_cookie_t origin = xcb_translate_coordinates(c, window, x->root, 0, 0);
  Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, size, nullptr), &std::free);
  Reply<xcb_translate_coordinates_reply_t> place(xcb_translate_coordinates_reply(c, origin, nullptr), &std::free);
  if (!geometry || !place) return std::nullopt;
  return ScreenPlace{place->dst_x, place->dst_y, geometry->width, geometry->height};
}

namespace {

std::optional<FrameExtents> frameExtentsOf(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property) {
  Reply<xcb_get_property_reply_t> reply(
      xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, XCB_ATOM_CARDINAL, 0, 4), nullptr), &std::free);
  // A valid answer is exactly four 32-bit values, 16 bytes; a property not yet set fails the test
  // and gives none, which lets the caller poll.
  if (!reply || reply->format != 32 || reply->type != XCB_ATOM_CARDINAL || xcb_get_property_value_length(reply.get()) != 16)
    return std::nullopt;
  // Left, right, top, bottom.
  const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
  return FrameExtents{static_cast<int>(values[0]), static_cast<int>(values[1]), static_cast<int>(values[2]),
                      static_cast<int>(values[3])};
}

}  // namespace

std::optional<FrameExtents> requestFrameExtents(std::uint32_t window, std::chrono::milliseconds wait) {
  if (window == 0) return std::nullopt;
  // A connection of its own: the answer is waited for without holding the shared one.
  std::optional<XDisplay> x = openDisplay();
  if (!x) return std::nullopt;
  std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> owned(x->connection, &xcb_disconnect);
  xcb_connection_t* c = x->connection;
  const xcb_atom_t request = internAtom(c, "_NET_REQUEST_FRAME_EXTENTS");
  const xcb_atom_t extents = internAtom(c, "_NET_FRAME_EXTENTS");
  // Without this check, a manager that does not know the request would cost the caller the whole
  // wait.
  const std::vector<xcb_atom_t> supported = atomList(c, x->root, internAtom(c, "_NET_SUPPORTED"));
  if (request == XCB_ATOM_NONE || std::find(supported.begin(), supported.end(), request) == supported.end())
    return std::nullopt;
  if (std::optional<FrameExtents> known = frameExtentsOf(c, window, extents)) return known;
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = window;
  message.type = request;
  // Sent to the root window with the substructure masks, the event reaches the window manager, the
  // client that selects them there.
  xcb_send_event(c, 0, x->root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&message));
  xcb_flush(c);
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    // The property is read before the clock, so even a wait of 0 gets one look, and an answer that
    // came during the last sleep still counts.
    if (std::optional<FrameExtents> answer = frameExtentsOf(c, window, extents)) return answer;
    if (std::chrono::steady_clock::now() >= deadline || xcb_connection_has_error(c)) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::optional<std::uint32_t> trayForeground() {
  SharedDisplay& shared = display();
  std::lock_guard lock(shared.mutex());
  const XDisplay* x = shared.get();
  if (x == nullptr) return std::nullopt;
  xcb_connection_t* c = x->connection;
  const xcb_window_t tray = selectionOwner(c, "_NET_SYSTEM_TRAY_S" + std::to_string(screenNumber()));
  if (tray == XCB_WINDOW_NONE) return std::nullopt;
  // Twelve cardinals: red, green and blue (0 to 65535) of the foreground, then of the error,
  // warning and success colours.
  Reply<xcb_get_property_reply_t> reply(
      xcb_get_property_reply(c, xcb_get_property(c, 0, tray, internAtom(c, "_NET_SYSTEM_TRAY_COLORS"), XCB_ATOM_CARDINAL, 0, 12),
                             nullptr),
      &std::free);
  // Twelve bytes are the first three cardinals, the foreground; the other colours may be missing,
  // as they are not used.
  if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 12) return std::nullopt;
  const auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
  // Keeps the high byte of 16 bits: red 65535, green 32896 and blue 0 become 255, 128 and 0,
  // packed as 0xFF8000. Larger values are capped first so that a channel cannot spill into its
  // neighbour.
  const auto channel = [](std::uint32_t value) { return std::min<std::uint32_t>(value, 65535) >> 8; };
  return channel(v[0]) << 16 | channel(v[1]) << 8 | channel(v[2]);
}

}  // namespace platform::desktop
