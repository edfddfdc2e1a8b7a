// Spelled letters followed by a number ("b two" -> "b2") and a number followed by one mark
// ("five." -> "5 .").
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace itn::en::word {

std::optional<std::string> parse(std::string_view text);

}  // namespace itn::en::word
