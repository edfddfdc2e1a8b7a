// Street addresses: "123 N Main St, Springfield, IL 12345" -> "one twenty three North Main Street,
// Springfield, Illinois one two three four five".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tn::en::address {

// House numbers are read like years, with "zero" for "oh": 105 "one zero five".
std::string read_house_number(std::uint32_t n);

std::optional<std::string> parse(std::string_view text);

}  // namespace tn::en::address
