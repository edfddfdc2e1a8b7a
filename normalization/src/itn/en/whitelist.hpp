// Listed spoken phrases with a fixed written form: "doctor smith" -> "dr. smith", "r t x" ->
// "RTX", "for example this" -> "e.g. this".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace itn::en::whitelist {

// The whole text: rows meant for the whole input match only the whole input; the other rows
// replace the first whole-word occurrence of their phrase ("dismisses" stays as it is).
std::optional<std::string> parse(std::string_view text);

// One sentence span: any row, but only when the span is exactly its phrase, so that the phrase
// never takes the words around it with it.
std::optional<std::string> parse_span(std::string_view text);

}  // namespace itn::en::whitelist
