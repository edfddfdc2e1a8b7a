#pragma once
// The text the user has selected in any X11 application: the PRIMARY selection, asked of its
// owner as UTF-8 text. Nothing is copied or typed into the application.

#include <chrono>
#include <optional>
#include <string>

namespace platform::desktop {

// None when there is no display, no owner, the owner offers no text or does not answer within
// `timeout`. Selections larger than the server's request size (sent in increments) are refused.
std::optional<std::string> primarySelectionText(std::chrono::milliseconds timeout = std::chrono::milliseconds(1000));

}  // namespace platform::desktop
