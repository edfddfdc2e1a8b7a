// Written decimals, optionally with a scale word or letter: "3.14", "1.5 billion", "5 K".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tn::en::decimal {

std::optional<std::string> parse(std::string_view text);

}  // namespace tn::en::decimal
