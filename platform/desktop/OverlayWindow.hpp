#pragma once
// What the X window manager and compositor are told about, and tell of, the small always-on-top
// windows (the caption island, the desktop duck, the button standing in for a tray): out of
// taskbars and pagers and on every workspace, a dock's strip at the screen's edge, and whether a
// compositing manager draws translucent windows at all.

#include <chrono>
#include <cstdint>
#include <optional>

namespace platform::desktop {

enum class OverlayKind {
  floating,      // keeps the window type its toolkit gave it
  notification,  // _NET_WM_WINDOW_TYPE_NOTIFICATION, utility where a manager does not know it
  dock,          // _NET_WM_WINDOW_TYPE_DOCK: a panel's window at the screen's edge
};

// Sets, on a top-level window about to be mapped, _NET_WM_STATE with SKIP_TASKBAR, SKIP_PAGER and
// STICKY added to the states already there, and _NET_WM_DESKTOP 0xFFFFFFFF (every workspace); an
// EWMH window manager reads both when it takes the window. A manager drops them again when the
// window is withdrawn, so this is done before every mapping. False without an X display.
bool markOverlayWindow(std::uint32_t window, OverlayKind kind);

// Reserves for `window` (a dock) the strip along the top of the root window from its top down to
// `bottom` (exclusive), between the columns `left` and `right` (inclusive), all in device pixels:
// _NET_WM_STRUT_PARTIAL, and _NET_WM_STRUT for managers that know only that. An EWMH window manager
// then leaves the strip out of the work area (_NET_WORKAREA), where it places and maximises the
// other windows. False without an X display.
bool reserveTopStrip(std::uint32_t window, int bottom, int left, int right);

// True while a compositing manager owns the _NET_WM_CM_S<screen> selection of $DISPLAY's default
// screen; false without one or without a display. Without a compositor an X server shows a
// window's transparent pixels as black.
bool compositorRunning();

// Where `window` is on the screen now as the X server has it (its top-left in the root window's
// coordinates and its size, in device pixels), asked at the moment of the call: a toolkit's own
// record of a window's place can lag behind the window manager's moves. None without an X display
// or for a window the server does not know.
struct ScreenPlace {
  int x = 0, y = 0, width = 0, height = 0;
};
std::optional<ScreenPlace> windowPlace(std::uint32_t window);

// The decoration an EWMH window manager will put around `window` (a top-level window it has not
// framed yet), in device pixels: asked with _NET_REQUEST_FRAME_EXTENTS, which a manager answers by
// setting _NET_FRAME_EXTENTS on the window before it is mapped, and waited for at most `wait`
// (the window's own extents when it has them already). None without a display, from a manager
// that does not offer the request, or without an answer in time.
struct FrameExtents {
  int left = 0, right = 0, top = 0, bottom = 0;
};
std::optional<FrameExtents> requestFrameExtents(std::uint32_t window, std::chrono::milliseconds wait);

// The foreground colour (0xRRGGBB) a system tray asks its icons to be drawn in
// (_NET_SYSTEM_TRAY_COLORS on the _NET_SYSTEM_TRAY_S<screen> owner); none when no tray says.
std::optional<std::uint32_t> trayForeground();

}  // namespace platform::desktop
