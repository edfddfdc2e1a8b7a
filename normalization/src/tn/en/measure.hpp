// Measures: a number and a unit ("5 km" -> "five kilometers", "50%" -> "fifty percent",
// "10x20 m2" -> "ten by twenty square meters", "5 kg/m³" -> "five kilograms per cubic meter").
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tn::en::measure {

// Two whole numbers joined by "x", a space and an area or volume unit.
std::optional<std::string> parse_dimension(std::string_view text);

std::optional<std::string> parse(std::string_view text);

}  // namespace tn::en::measure
