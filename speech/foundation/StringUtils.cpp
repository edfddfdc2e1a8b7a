#include "speech/foundation/StringUtils.hpp"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <charconv>
#include <memory>
#include <stdexcept>
#include <string>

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

// The text's grapheme clusters, each in canonical decomposition so that == is canonical
// equivalence.
std::vector<std::u16string> characters(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  std::unique_ptr<icu::BreakIterator> breaks(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status)) throw std::runtime_error("ICU character break iterator unavailable");
  const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  breaks->setText(unicode);
  std::vector<std::u16string> result;
  int32_t start = breaks->first();
  for (int32_t end = breaks->next(); end != icu::BreakIterator::DONE; start = end, end = breaks->next()) {
    icu::UnicodeString cluster(unicode, start, end - start);
    icu::UnicodeString decomposed = nfd->normalize(cluster, status);
    if (U_FAILURE(status)) throw std::runtime_error("ICU normalization failed");
    result.emplace_back(reinterpret_cast<const char16_t*>(decomposed.getBuffer()),
                        static_cast<std::size_t>(decomposed.length()));
  }
  return result;
}

}  // namespace

int levenshteinDistance(std::string_view first, std::string_view second) {
  return levenshteinDistance(characters(first), characters(second));
}

}  // namespace vocastrand::StringUtils
