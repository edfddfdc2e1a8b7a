// Text helpers of the English spoken-to-written classes: full Unicode lower-casing with a map
// back to the typed text, 128-bit decimal writing and reading, and word joining. Splitting,
// trimming and ASCII tests come from the written-to-spoken helpers (tn::en::text).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "normalization/src/tn/en/text.hpp"

namespace itn::en::text {

using namespace tn::en::text;

using i128 = __int128;

// Full Unicode lower-case mapping of UTF-8 text (root locale: "İ" becomes "i̇", a final capital
// sigma becomes "ς"). Ill-formed bytes pass through unchanged.
std::string lower(std::string_view text);

// A typed text together with its lower-cased form and the byte positions of one in the other.
// Lower-casing may change the byte length of a character, so a place found in the lowered text
// is carried back to the typed text through this map and never by its byte distance.
class Lowered {
 public:
  explicit Lowered(std::string_view typed);

  std::string_view typed() const { return typed_; }
  const std::string& text() const { return lowered_; }

  // The typed byte offset of a lowered byte offset; nothing when it falls inside the lower-case
  // form of one typed character (or past the end).
  std::optional<std::size_t> typedOffset(std::size_t loweredOffset) const;

  // The typed text of the lowered byte range [begin, end); nothing when either end falls inside
  // one typed character.
  std::optional<std::string_view> typedSlice(std::size_t begin, std::size_t end) const;

 private:
  std::string typed_;
  std::string lowered_;
  // For every lowered byte offset 0..size: its typed offset, or -1 inside a character.
  std::vector<std::int64_t> toTyped_;
};

// Decimal digits of a signed 128-bit value, "-" in front of negative ones.
std::string decimal(i128 value);

// Decimal digits of a value, with leading zeros up to at least two digits ("5" -> "05").
std::string twoDigits(std::int64_t value);

// The value of a run of ASCII digits (leading zeros allowed); nothing on another character, an
// empty text or a value beyond the signed 128-bit range.
std::optional<i128> parseDigits(std::string_view digits);

// Words [from, to) joined with single spaces.
std::string joinWords(const std::vector<std::string_view>& words, std::size_t from, std::size_t to);
std::string joinWords(const std::vector<std::string_view>& words, std::size_t from = 0);

// The text with every leading occurrence of `prefix` removed / every trailing occurrence of
// `suffix` removed.
std::string_view stripLeadingRepeats(std::string_view text, std::string_view prefix);
std::string_view stripTrailingRepeats(std::string_view text, std::string_view suffix);

// Every piece between occurrences of `separator` (empty pieces included).
std::vector<std::string_view> splitAtEvery(std::string_view text, std::string_view separator);

bool contains(std::string_view text, std::string_view part);

}  // namespace itn::en::text
