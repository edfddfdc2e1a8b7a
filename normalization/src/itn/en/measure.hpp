// Spoken measures: "five kilometers" -> "5 km", "minus five degrees celsius" -> "-5 °C",
// "sixty kilometers per hour" -> "60 km/h", "ten square feet" -> "10 sq ft".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace itn::en::measure {

// The unit table in order: spoken form (with one leading space) and symbol.
const std::vector<std::pair<std::string_view, std::string_view>>& get_unit_mappings();

// The symbol of one unit phrase ("kilometer" -> "km").
std::optional<std::string> get_unit_symbol(std::string_view unit);

// A signed number followed by a unit phrase: (number, unit).
std::optional<std::pair<std::string, std::string>> parse_number_and_unit(std::string_view text);

std::optional<std::string> parse(std::string_view text);

}  // namespace itn::en::measure
