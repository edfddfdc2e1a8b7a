#pragma once
// Where the drop-down panel opens: under the tray item, on the screen that holds it, in Qt's
// coordinates (origin at the top left of the virtual desktop, y growing downwards).
#include <QRect>
#include <QSize>
#include <optional>
#include <vector>

namespace corvane::shell {

struct ScreenArea {
  QRect frame;      // the whole screen
  QRect available;  // without panels and docks
};

// The first screen whose frame holds the anchor's middle, else `primary`; its available area V
// then bounds the panel: centred under the anchor, at least 8 px from V's left and right edges
// (the right edge wins when the panel is wider than V), its top 6 px below V's top. Without any
// screen the panel is only centred under the anchor, 6 px below it.
QRect panelFrame(const QRect& anchor, const std::vector<ScreenArea>& screens, std::optional<std::size_t> primary,
                 QSize size);

}  // namespace corvane::shell
