// The rule-based English written-to-spoken drivers: the English classes (tn/en) behind the shared
// whole-text and sentence drivers.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "normalization/src/tn/en/classes.hpp"

namespace drivers {

// The whole text as one expression: the first English class that reads the trimmed text, its
// reading exactly as given, else the trimmed text.
std::string tn_normalize(std::string_view text);

// The English classes on one sentence span, in span order, with the deciding class's score.
std::optional<tn::en::SpanReading> tn_parse_span(std::string_view span);

// A sentence, span by span (at most max_span pieces a span, "``" read as a double quote).
std::string tn_normalize_sentence_with_max_span(std::string_view text, size_t max_span);

}  // namespace drivers
