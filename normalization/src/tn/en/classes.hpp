// The English written-to-spoken classes in the order the drivers offer text to them: the
// whole-text order (first result wins) and the span order with each class's priority score.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tn::en {

struct SpanReading {
  std::string text;
  std::uint8_t score;
};

// The first class that reads the whole (trimmed) text, in whole-text order: whitelist, math,
// roman, money, measure, date, time, fraction, electronic, range, telephone, ordinal, decimal,
// cardinal. Nothing when no class reads it.
std::optional<std::string> read_whole(std::string_view text);

// The first class that reads one sentence span, with its score; span order adds the address,
// serial and word classes. Nothing for an empty span or when no class reads it.
std::optional<SpanReading> read_span(std::string_view span);

}  // namespace tn::en
