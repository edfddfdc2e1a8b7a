// Spoken dates: "the fifth of may" -> "5 may", "january twenty first twenty twenty" ->
// "january 21 2020", "nineteen eighties" -> "1980s", "first quarter of twenty twenty" ->
// "Q1 2020", "three hundred b c" -> "300BC".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace itn::en::date {

// The month name when the word is one of the twelve lower-case full month names.
std::optional<std::string_view> find_month(std::string_view word);

// Spoken year words ("nineteen oh five" 1905, "two thousand and five" 2005).
std::optional<std::int64_t> parse_year_number(std::string_view text);

std::optional<std::string> parse(std::string_view text);

}  // namespace itn::en::date
