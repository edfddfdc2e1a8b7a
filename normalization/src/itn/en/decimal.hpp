// Spoken decimals and scaled numbers: "three point one four" -> "3.14", "one point five million"
// -> "1.5 million", "five million" -> "5 million".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace itn::en::decimal {

// A point-decimal from lower-case text ("minus point five" -> "-.5"); nothing without "point".
std::optional<std::string> parse_point_decimal(std::string_view text);

// The decimal class.
std::optional<std::string> parse(std::string_view text);

}  // namespace itn::en::decimal
