/*
 * Connects the English readers to the shared whole-text and sentence drivers by passing them as
 * callbacks.
 */
#include "normalization/src/tn_drivers.hpp"

#include "normalization/src/drivers.hpp"

namespace drivers {

std::string tn_normalize(std::string_view text) { return normalize_whole(text, tn::en::read_whole); }

std::optional<tn::en::SpanReading> tn_parse_span(std::string_view span) { return tn::en::read_span(span); }

std::string tn_normalize_sentence_with_max_span(std::string_view text, size_t max_span) {
  return normalize_sentence(text, max_span, true, [](std::string_view span) -> std::optional<std::string> {
    std::optional<tn::en::SpanReading> reading = tn_parse_span(span);
    if (!reading) return std::nullopt;
    // The callback's result carries text only, so the score of the reading is dropped here.
    return std::move(reading->text);
  });
}

}  // namespace drivers
