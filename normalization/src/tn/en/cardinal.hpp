// Written cardinals: "1234" -> "one thousand two hundred and thirty four", "007" -> digit by digit.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tn::en::cardinal {

std::optional<std::string> parse(std::string_view text);

}  // namespace tn::en::cardinal
