/*
 * Lower-cases text while remembering where each byte came from, and provides the number and
 * word-list helpers used by the spoken-to-written classes. Both lower-casing routes share one ICU
 * wrapper, but only Lowered asks it for a record of edits, which it turns into an offset table.
 * Callers search the lowered text and use that table to cut the matching piece out of the typed
 * text. The splitting and stripping helpers return views into their argument, so its characters
 * must outlive the result.
 */
#include "normalization/src/itn/en/text.hpp"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/edits.h>
#include <unicode/stringpiece.h>

#include <cstdlib>
#include <limits>

namespace itn::en::text {

namespace {

// Lower-cases with ICU and records what changed. An ICU failure here can only mean memory
// exhaustion, which this library treats as an internal fault.
std::string lowerWithEdits(std::string_view typed, icu::Edits* edits) {
  std::string out;
  out.reserve(typed.size());
  icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(typed.size()));
  UErrorCode status = U_ZERO_ERROR;
  icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(typed.data(), static_cast<int32_t>(typed.size())),
                            sink, edits, status);
  if (U_FAILURE(status)) std::abort();
  return out;
}

}  // namespace

std::string lower(std::string_view text) {
  bool ascii = true;
  for (const char c : text) {
    // The cast matters where char is signed: a byte of 0x80 or more would be negative and pass as
    // ASCII.
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) return asciiLower(text);
  // ICU accepts a null edits pointer and then records nothing.
  return lowerWithEdits(text, nullptr);
}

Lowered::Lowered(std::string_view typed) : typed_(typed) {
  icu::Edits edits;
  lowered_ = lowerWithEdits(typed_, &edits);
  // One slot more than the lowered text has bytes, so that its end can be mapped too. Slots not
  // filled below stay -1.
  toTyped_.assign(lowered_.size() + 1, -1);
  UErrorCode status = U_ZERO_ERROR;
  // The fine iterator reports neighbouring changes one by one. The coarse one would merge them and
  // lose the boundaries between changed characters.
  icu::Edits::Iterator it = edits.getFineIterator();
  while (it.next(status)) {
    const auto source = static_cast<std::int64_t>(it.sourceIndex());
    const auto dest = static_cast<std::size_t>(it.destinationIndex());
    if (it.hasChange()) {
      // A changed character: only its two ends are places in the typed text.
      toTyped_[dest] = source;
    } else {
      for (int32_t i = 0; i < it.newLength(); ++i) toTyped_[dest + static_cast<std::size_t>(i)] = source + i;
    }
  }
  if (U_FAILURE(status)) std::abort();
  toTyped_[lowered_.size()] = static_cast<std::int64_t>(typed_.size());
}

std::optional<std::size_t> Lowered::typedOffset(std::size_t loweredOffset) const {
  if (loweredOffset >= toTyped_.size() || toTyped_[loweredOffset] < 0) return std::nullopt;
  return static_cast<std::size_t>(toTyped_[loweredOffset]);
}

std::optional<std::string_view> Lowered::typedSlice(std::size_t begin, std::size_t end) const {
  const auto from = typedOffset(begin);
  const auto to = typedOffset(end);
  if (!from || !to || *from > *to) return std::nullopt;
  // The view points into this object's own copy of the typed text and must not outlive the object.
  return std::string_view(typed_).substr(*from, *to - *from);
}

std::string decimal(i128 value) {
  // The loop below writes no digit for zero.
  if (value == 0) return "0";
  const bool negative = value < 0;
  // Work on the magnitude as unsigned so that the most negative value is written correctly.
  unsigned __int128 magnitude =
      negative ? ~static_cast<unsigned __int128>(value) + 1 : static_cast<unsigned __int128>(value);
  std::string digits;
  while (magnitude > 0) {
    // The lowest digit comes first: -120 is collected as "021-" and reversed on return.
    digits.push_back(static_cast<char>('0' + static_cast<int>(magnitude % 10)));
    magnitude /= 10;
  }
  if (negative) digits.push_back('-');
  return std::string(digits.rbegin(), digits.rend());
}

std::string twoDigits(std::int64_t value) {
  std::string digits = std::to_string(value);
  // Longer values are left whole, so 123 stays "123".
  if (digits.size() < 2) digits.insert(0, 2 - digits.size(), '0');
  return digits;
}

std::optional<i128> parseDigits(std::string_view digits) {
  if (!allDigits(digits)) return std::nullopt;
  i128 value = 0;
  for (const char c : digits) {
    // The builtins return true on overflow, so a value that does not fit is refused instead of
    // wrapping.
    if (__builtin_mul_overflow(value, static_cast<i128>(10), &value) ||
        __builtin_add_overflow(value, static_cast<i128>(c - '0'), &value)) {
      return std::nullopt;
    }
  }
  return value;
}

std::string joinWords(const std::vector<std::string_view>& words, std::size_t from, std::size_t to) {
  std::string out;
  // An end beyond the list is cut to its size, and an empty range gives an empty string.
  for (std::size_t i = from; i < to && i < words.size(); ++i) {
    if (i > from) out.push_back(' ');
    out.append(words[i]);
  }
  return out;
}

std::string joinWords(const std::vector<std::string_view>& words, std::size_t from) {
  return joinWords(words, from, words.size());
}

std::string_view stripLeadingRepeats(std::string_view text, std::string_view prefix) {
  // An empty prefix would match forever without shortening the text.
  if (prefix.empty()) return text;
  while (startsWith(text, prefix)) text.remove_prefix(prefix.size());
  return text;
}

std::string_view stripTrailingRepeats(std::string_view text, std::string_view suffix) {
  if (suffix.empty()) return text;
  while (endsWith(text, suffix)) text.remove_suffix(suffix.size());
  return text;
}

std::vector<std::string_view> splitAtEvery(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    // An empty separator never matches, so the whole text comes back as one piece; otherwise the
    // search could not advance.
    const std::size_t hit = separator.empty() ? std::string_view::npos : text.find(separator, start);
    if (hit == std::string_view::npos) break;
    pieces.push_back(text.substr(start, hit - start));
    start = hit + separator.size();
  }
  pieces.push_back(text.substr(start));
  return pieces;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace itn::en::text
