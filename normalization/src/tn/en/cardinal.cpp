/*
 * Reads a written whole number, with an optional minus sign and commas, either as a quantity or
 * digit by digit. The text is first checked byte by byte, then its form, not its value, picks the
 * reading.
 */
#include "normalization/src/tn/en/cardinal.hpp"

#include "normalization/src/tn/en/number_words.hpp"
#include "normalization/src/tn/en/text.hpp"

namespace tn::en::cardinal {

std::optional<std::string> parse(std::string_view input) {
  std::string_view body = text::trim(input);
  if (body.empty()) return std::nullopt;
  const bool negative = body.front() == '-';
  if (negative) body.remove_prefix(1);
  bool hasComma = false;
  bool hasDigit = false;
  for (char c : body) {
    if (c == ',') {
      hasComma = true;
    } else if (text::isAsciiDigit(c)) {
      hasDigit = true;
    } else {
      return std::nullopt;
    }
  }
  // Declines a lone "-" or text made only of commas.
  if (!hasDigit) return std::nullopt;
  const std::string digits = text::removeChar(body, ',');
  // Codes, zip codes and zero-padded numbers are read digit by digit.
  if (!negative && !hasComma && digits.size() >= 2 && (digits.front() == '0' || digits.size() >= 5)) {
    // "12345" is spelled out, while "12,345" and "-12345" go on to be read as quantities, because
    // a comma or a minus sign marks an amount.
    return spell_digits(digits);
  }
  // Numbers that do not fit in 128 bits decline.
  const auto value = text::parseU128(digits);
  if (!value) return std::nullopt;
  const auto words = number_to_words_and(*value);
  if (!words) return std::nullopt;
  return negative ? "minus " + *words : *words;
}

}  // namespace tn::en::cardinal
