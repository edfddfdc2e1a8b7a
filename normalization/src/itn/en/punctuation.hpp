// A spoken punctuation name alone: "question mark" -> "?".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace itn::en::punctuation {

std::optional<std::string> parse(std::string_view text);

}  // namespace itn::en::punctuation
