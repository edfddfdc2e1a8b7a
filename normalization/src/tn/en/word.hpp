// Single tokens that mix letters, digits and symbols: "C#" -> "C hash", "AT&T" -> "AT and T".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tn::en::word {

// The spoken word of a symbol character (one code point), or an empty view.
std::string_view symbol_word(char32_t codePoint);

std::optional<std::string> parse(std::string_view text);

}  // namespace tn::en::word
