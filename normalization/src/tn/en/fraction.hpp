// Written fractions: "1/2" -> "one half", "2 3/4" -> "two and three quarters".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tn::en::fraction {

// One fraction "n/d"; with `mixed` set (after a whole number) 1/2 reads "a half".
std::optional<std::string> parse_simple(std::string_view text, bool mixed);

std::optional<std::string> parse(std::string_view text);

}  // namespace tn::en::fraction
