// Serial and model numbers: letters stay, digits become words ("ABC123" -> "ABC one two three",
// "X100" -> "X one hundred", "12/B" -> "twelve per B").
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tn::en::serial {

// Appends the spoken pieces of one segment (no "-" or "/") to `output`; false when the segment
// holds a character the class does not read.
bool render_segment(std::string_view segment, std::string& output);

std::optional<std::string> parse(std::string_view text);

}  // namespace tn::en::serial
