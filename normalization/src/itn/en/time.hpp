// Spoken clock times: "seven thirty p m" -> "07:30 p.m.", "quarter to one" -> "12:45",
// "half past three" -> "03:30", "two thirty p m e s t" -> "02:30 p.m. est".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace itn::en::time {

// "HH:MM", then " <period>" and " <zone>" when they are not empty.
std::string format_time(std::int64_t hour, std::int64_t minute, std::string_view period, std::string_view zone);

std::optional<std::string> parse(std::string_view text);

// The reading of a span of a sentence. "<number> to <number>" is a clock time there only with a
// time word (quarter, half, minutes, o'clock, a day period or a zone) or after "at", which is kept:
// "at three to four" -> "at 03:56", while a score or range such as "three to one" is no time.
std::optional<std::string> parse_span(std::string_view span);

}  // namespace itn::en::time
