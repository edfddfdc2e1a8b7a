// Spoken ordinals: "twenty first" -> "21st", "two hundredth" -> "200th".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace itn::en::ordinal {

// "st", "nd", "rd" or "th" for a value (11, 12 and 13 take "th").
std::string_view suffix(std::int64_t value);

// The value of one lower-case ordinal word ("first" 1 .. "ninetieth" 90, "hundredth",
// "thousandth", "millionth", "billionth"); nothing for any other word.
std::optional<std::int64_t> ordinal_word_value(std::string_view word);

// The ordinal class: digits and suffix, or nothing.
std::optional<std::string> parse(std::string_view text);

}  // namespace itn::en::ordinal
