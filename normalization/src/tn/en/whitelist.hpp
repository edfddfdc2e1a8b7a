// Fixed abbreviations ("Dr." -> "doctor") and dotted initials ("U.S.A." -> "USA").
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tn::en::whitelist {

// Joins dotted single capital letters: "U. S. A." -> "USA".
std::optional<std::string> merge_initials(std::string_view text);

std::optional<std::string> parse(std::string_view text);

}  // namespace tn::en::whitelist
