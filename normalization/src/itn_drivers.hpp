// The spoken-to-written drivers: which English spoken-to-written class reads a whole text or a
// sentence span, and in which order. Custom rules come before every built-in class.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace drivers {

// The whole text as one expression (nemo_normalize).
std::string normalize_inner(std::string_view text, bool second_not_ordinal);

// The classes of one sentence span; nothing when none reads it.
std::optional<std::string> itn_parse_span(std::string_view span, bool aviation_cardinals, bool second_not_ordinal);

// A sentence, longest spans of at most max_span pieces first (nemo_normalize_sentence*).
std::string normalize_sentence_inner(std::string_view text, std::size_t max_span, bool aviation_cardinals,
                                     bool second_not_ordinal);

}  // namespace drivers
