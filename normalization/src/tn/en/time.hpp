// Written clock times: "7:30" -> "seven thirty", "07:05 pm" -> "seven oh five PM",
// "12:30:45" -> "twelve hours thirty minutes and forty five seconds".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tn::en::time {

// The trimmed text as a 32-bit unsigned number (ASCII digits only).
std::optional<std::uint32_t> parse_u32(std::string_view text);

// Hour and minute; with `noPeriod` a full hour reads "o'clock".
std::string spell_hour_minute(std::uint32_t hour, std::uint32_t minute, bool noPeriod);

std::optional<std::string> parse(std::string_view text);

}  // namespace tn::en::time
