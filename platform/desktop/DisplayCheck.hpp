#pragma once
// Whether the X display the desktop programs draw on can be opened, asked before the window
// toolkit is started: the toolkit ends the process with an abort when it cannot open it.

#include <optional>
#include <string>

namespace platform::desktop {

// None when $DISPLAY opens; else why not: "DISPLAY is not set", or "the X display ':1' cannot be
// opened".
std::optional<std::string> displayProblem();

}  // namespace platform::desktop
