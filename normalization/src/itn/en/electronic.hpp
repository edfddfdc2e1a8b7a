// Spoken e-mail addresses, web addresses and domain names: "john dot smith at example dot com"
// -> "john.smith@example.com", "h t t p s colon slash slash example dot com" ->
// "https://example.com".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace itn::en::electronic {

// Spoken domain words to a domain, keeping typed case; words after the domain ("and more") are
// kept after one space. Never fails.
std::string parse_domain_part_with_case(std::string_view text);

std::optional<std::string> parse(std::string_view text);

}  // namespace itn::en::electronic
