/*
 * Reads a written decimal by cutting a scale word or letter off the end and then wording the
 * number in front of it. parse trims the input, splitSuffix divides it into two views of the same
 * text, and readBody turns the first into words. The suffix is added back as written, so "5 K"
 * keeps its capital letter.
 */
#include "normalization/src/tn/en/decimal.hpp"

#include <array>

#include "normalization/src/tn/en/number_words.hpp"
#include "normalization/src/tn/en/text.hpp"

namespace tn::en::decimal {

namespace {

constexpr std::array<std::string_view, 6> kScaleWords = {"billion",     "million",     "trillion",
                                                         "quadrillion", "quintillion", "thousand"};

// Splits a trailing scale word (no space needed) or a scale letter (after a space) off the text.
void splitSuffix(std::string_view s, std::string_view& body, std::string_view& suffix) {
  // No scale word here ends with another one, so the order of the table does not affect the match.
  // A word with nothing before it is skipped.
  for (std::string_view word : kScaleWords) {
    if (!text::endsWith(s, word)) continue;
    const std::string_view before = text::trimEnd(s.substr(0, s.size() - word.size()));
    if (before.empty()) continue;
    body = before;
    suffix = word;
    return;
  }
  // back() needs a non-empty view, which parse ensures by returning early on blank input.
  const char last = s.back();
  if (s.size() > 1 && std::string_view("KMBGT").find(last) != std::string_view::npos && s[s.size() - 2] == ' ') {
    const std::string_view before = text::trimEnd(s.substr(0, s.size() - 1));
    if (!before.empty()) {
      body = before;
      suffix = s.substr(s.size() - 1);
      return;
    }
  }
  body = s;
  suffix = {};
}

// Without a suffix a decimal point is required: "5" gives nothing, while "5 billion" is read. A
// second point fails the digit test on the fraction, and "-.5" starts "minus point".
std::optional<std::string> readBody(std::string_view body, bool hasSuffix) {
  const bool negative = !body.empty() && body.front() == '-';
  const std::string sign = negative ? "minus " : "";
  if (negative) body.remove_prefix(1);
  const std::size_t point = body.find('.');
  if (point == std::string_view::npos) {
    if (!hasSuffix) return std::nullopt;  // plain integers are not decimals
    const auto value = text::parseI64(body);
    if (!value) return std::nullopt;
    return sign + number_to_words(*value);
  }
  const std::string_view whole = body.substr(0, point);
  const std::string_view fraction = body.substr(point + 1);
  if (!text::allDigits(fraction)) return std::nullopt;
  if (whole.empty()) return sign + "point " + spell_digits(fraction);
  const auto value = text::parseI64(whole);
  if (!value) return std::nullopt;
  return sign + number_to_words(*value) + " point " + spell_digits(fraction);
}

}  // namespace

std::optional<std::string> parse(std::string_view input) {
  const std::string_view s = text::trim(input);
  if (s.empty()) return std::nullopt;
  std::string_view body;
  std::string_view suffix;
  splitSuffix(s, body, suffix);
  auto words = readBody(body, !suffix.empty());
  if (!words) return std::nullopt;
  if (!suffix.empty()) *words += " " + std::string(suffix);
  return words;
}

}  // namespace tn::en::decimal
