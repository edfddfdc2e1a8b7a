// Dates: month names, numeric dates, decades, quarters, eras and bare years, and the year
// reading shared with ranges and addresses.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tn::en::date {

// The spoken year: 1995 "nineteen ninety five", 2005 "two thousand five", 905 "nine oh five".
// Reads every value.
std::string verbalize_year(std::uint32_t year);

std::optional<std::string> parse(std::string_view text);

}  // namespace tn::en::date
