// Ordinal words and the written-ordinal class ("21st" -> "twenty first").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tn::en::ordinal {

// Turns the last word of cardinal words into its ordinal ("twenty one" -> "twenty first");
// words outside the table take "th" ("zero" -> "zeroth").
std::string cardinal_to_ordinal(std::string_view words);

std::string number_to_ordinal_words(std::int64_t n);

std::optional<std::string> parse(std::string_view text);

}  // namespace tn::en::ordinal
