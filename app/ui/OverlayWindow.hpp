#pragma once
// The small always-on-top windows (the caption island, the desktop duck) as the desktop should
// treat them: out of taskbars and pagers, on every workspace, never given the keyboard focus
// (their own Qt::WindowDoesNotAcceptFocus flag), and whether their translucent pixels show as such.

#include <QWidget>

#include "platform/desktop/OverlayWindow.hpp"

namespace corvane::ui {

// On X11, gives the window manager the hints above each time `window` (a top-level widget) is
// about to be mapped; on other platforms it does nothing. The widget keeps the filter for life.
void keepAsOverlay(QWidget& window, platform::desktop::OverlayKind kind);

// Whether the desktop shows translucent window pixels as translucent: on X11 only while a
// compositing manager runs (without one they show black); other platforms always do.
bool translucencyShown();

}  // namespace corvane::ui
