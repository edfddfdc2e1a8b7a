// Written money: "$1.50" -> "one dollar fifty cents", "$2.5M" -> "two point five million dollars",
// "$20/hr" -> "twenty dollars per hour".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tn::en::money {

// The words of an amount with "and" in or before its last group ("one thousand and five").
std::string amount_words(std::int64_t n);

std::optional<std::string> parse(std::string_view text);

}  // namespace tn::en::money
