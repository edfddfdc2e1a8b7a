// Telephone numbers: digit groups spelled digit by digit ("555-123-4567" -> "five five five,
// one two three, four five six seven") and vanity numbers ("1-800-FLOWERS").
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tn::en::telephone {

// The digit groups of a number; "(", ")", " ", "-" and "." close a group.
std::vector<std::string> split_phone_groups(std::string_view text);

std::optional<std::string> parse(std::string_view text);

}  // namespace tn::en::telephone
