// Electronic addresses: e-mail addresses, URLs, bare domains and file names, IPv4 addresses and
// slash-joined words ("john.doe@example.com" -> "john dot doe at example dot com").
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tn::en::electronic {

std::optional<std::string> parse_email(std::string_view text);

// Two or more dot-separated labels, the last two to four letters, some earlier label with a letter.
bool is_bare_domain(std::string_view text);

std::optional<std::string> parse(std::string_view text);

}  // namespace tn::en::electronic
