// Two values joined by "-", "+" or "x": "5-10", "1990-1995", "$5-$10", "3-5 kg", "1920x1080",
// and "mid-" dates.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tn::en::range {

std::optional<std::string> parse(std::string_view text);

}  // namespace tn::en::range
