// Spoken decimals and scaled numbers: "three point one four" -> "3.14", "one point five million"
// -> "1.5 million", "five million" -> "5 million".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace itn::en::decimal {

// A point-decimal from lower-case text ("minus point five" -> "-.5"); nothing without "point".
std::optional<std::string> parse_point_decimal(std::string_view text);

// A version of three or more whole-number parts from lower-case text ("two point three point
// one" -> "2.3.1"); nothing for anything else.
std::optional<std::string> parse_version(std::string_view text);

// The decimal class: a point-decimal, a scaled number or a version.
std::optional<std::string> parse(std::string_view text);

}  // namespace itn::en::decimal
