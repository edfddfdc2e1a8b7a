#pragma once
// Seconds since the user last touched the keyboard or the mouse, from the X server's
// screen-saver extension.

#include <optional>

namespace platform::desktop {

// None when there is no display or the server lacks the extension.
std::optional<double> userIdleSeconds();

}  // namespace platform::desktop
