#include "speech/foundation/StringUtils.hpp"

#include <charconv>
#include <clocale>
#include <cstdlib>
#include <locale.h>
#include <span>
#include <string>

#include "speech/text/CanonicalText.hpp"
#include "speech/text/Graphemes.hpp"
#include "speech/text/Utf8.hpp"

namespace vocastrand::StringUtils {

std::optional<std::int64_t> parseDecimalInteger(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // from_chars takes a "-" but not a "+"; the digits alone carry a "+" number.
  const std::string_view number = text.front() == '+' ? digits : text;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return value;
}

namespace {

// The C locale as a locale object, made once for the process (strtof_l reads it, never changes it).
locale_t cLocale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return locale;
}

}  // namespace

std::optional<float> parseFloat(std::string_view text) {
  if (text.empty()) return std::nullopt;
  switch (text.front()) {
    case ' ': case '\t': case '\n': case '\v': case '\f': case '\r': return std::nullopt;
    default: break;
  }
  const std::string copy(text);  // NUL-terminated for the C conversion
  char* end = nullptr;
  const float value = strtof_l(copy.c_str(), &end, cLocale());
  if (end != copy.c_str() + copy.size()) return std::nullopt;  // also refuses an embedded NUL
  return value;
}

namespace {

// The text's grapheme clusters, each in canonical decomposition so that == is canonical
// equivalence.
std::vector<std::string> characters(std::string_view text) {
  std::vector<std::string> result;
  for (std::string_view cluster : text::graphemes(text)) result.push_back(text::nfd(cluster));
  return result;
}

}  // namespace

namespace {

// ASCII without a CR LF pair: every byte is a character of its own and its own decomposition.
bool oneCharacterPerByte(std::string_view text) {
  return text::isAscii(text) && text.find("\r\n") == std::string_view::npos;
}

}  // namespace

int levenshteinDistance(std::string_view first, std::string_view second) {
  if (oneCharacterPerByte(first) && oneCharacterPerByte(second)) {
    return levenshteinDistance(std::span<const char>(first.data(), first.size()),
                               std::span<const char>(second.data(), second.size()));
  }
  return levenshteinDistance(characters(first), characters(second));
}

}  // namespace vocastrand::StringUtils
