// Spoken money: "five dollars and fifty cents" -> "$5.50", "two million dollars" -> "$2 million",
// "three million yen" -> "¥3 million".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace itn::en::money {

// The value of the words before "dollar(s)": "fifteen hundred" 1500, "five fifty" 550, or the
// plain cardinal reading.
std::optional<std::int64_t> parse_money_number(std::string_view text);

// The digits of a run of single-digit words ("five oh" -> "50"; no words gives "").
std::optional<std::string> parse_decimal_digits(std::string_view text);

// The money class.
std::optional<std::string> parse(std::string_view text);

}  // namespace itn::en::money
