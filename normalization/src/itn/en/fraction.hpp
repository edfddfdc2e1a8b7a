// Spoken fractions: "three quarters" -> "3/4", "one and a half" -> "1 1/2".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace itn::en::fraction {

std::optional<std::string> parse(std::string_view text);

}  // namespace itn::en::fraction
