// A keyword or a name followed by a roman numeral: "Chapter IV" -> "Chapter four",
// "Henry VIII" -> "Henry eighth".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tn::en::roman {

// The value of a numeral read right to left (a smaller letter before a larger one subtracts);
// malformed numerals are read by the same rule. Nothing when a character is no roman letter.
std::optional<std::int64_t> numeral_value(std::string_view numeral);

// True when `numeral` is the upper-case, canonical spelling of a value from 1 to 3999
// (MCMXCIX, not IM; IV, not IIII).
bool is_canonical_upper(std::string_view numeral);

std::optional<std::string> parse(std::string_view text);

}  // namespace tn::en::roman
