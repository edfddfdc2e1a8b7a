/*
 * Fills rectangles of a 32-bit deep window with one pixel value each call, through a graphics
 * context made once in open(). The connection is borrowed: it must outlive the object, and it is
 * never closed here. Fills are only queued until flush() or other traffic on the connection sends
 * them.
 */
#include "platform/desktop/WindowPixels.hpp"

#include <xcb/xcb.h>

#include <cstdlib>
#include <limits>

namespace platform::desktop {

std::unique_ptr<WindowPixels> WindowPixels::open(xcb_connection_t* connection, std::uint32_t window) {
  if (connection == nullptr || window == 0 || xcb_connection_has_error(connection)) return nullptr;
  std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> geometry(
      xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr), &std::free);
  if (!geometry || geometry->depth != 32) return nullptr;
  const std::uint32_t context = xcb_generate_id(connection);
  const std::uint32_t noExposures = 0;
  xcb_create_gc(connection, context, window, XCB_GC_GRAPHICS_EXPOSURES, &noExposures);
  return std::unique_ptr<WindowPixels>(new WindowPixels(connection, window, context));
}

WindowPixels::~WindowPixels() {
  // Only the context belongs to this object; the flush sends its release without waiting for the
  // connection's next use.
  xcb_free_gc(connection_, context_);
  xcb_flush(connection_);
}

bool WindowPixels::fill(std::uint32_t pixel, const std::vector<Rectangle>& rectangles) {
  if (rectangles.empty() || xcb_connection_has_error(connection_)) return false;
  constexpr int low = std::numeric_limits<std::int16_t>::min();
  constexpr int high = std::numeric_limits<std::int16_t>::max();
  std::vector<xcb_rectangle_t> boxes;
  boxes.reserve(rectangles.size());
  for (const Rectangle& r : rectangles) {
    // The protocol holds sizes in 16 unsigned bits and positions in 16 signed ones, so an
    // unchecked width of 65537 would wrap to 1. All rectangles are checked before anything is
    // queued, so one bad entry refuses the whole call.
    if (r.width <= 0 || r.height <= 0 || r.width > 0xFFFF || r.height > 0xFFFF) return false;
    if (r.x < low || r.x > high || r.y < low || r.y > high) return false;
    boxes.push_back({static_cast<std::int16_t>(r.x), static_cast<std::int16_t>(r.y),
                     static_cast<std::uint16_t>(r.width), static_cast<std::uint16_t>(r.height)});
  }
  // The request's header is 12 bytes, each rectangle 8; the maximum length counts 4-byte units.
  if (12 + 8 * boxes.size() > static_cast<std::size_t>(xcb_get_maximum_request_length(connection_)) * 4) return false;
  // A 32-deep window takes the pixel value as it is: the foreground is the premultiplied pixel.
  xcb_change_gc(connection_, context_, XCB_GC_FOREGROUND, &pixel);
  xcb_poly_fill_rectangle(connection_, window_, context_, static_cast<std::uint32_t>(boxes.size()), boxes.data());
  return true;
}

// Also sends whatever else the connection's owner has queued on it.
void WindowPixels::flush() { xcb_flush(connection_); }

}  // namespace platform::desktop
