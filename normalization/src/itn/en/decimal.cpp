/*
 * Writes spoken decimals, scaled numbers and dotted versions as digits. A closing scale word is
 * handled first and stays a word, as in "2.5 million". Otherwise the text is tried as one point
 * decimal, then as a version with at least two points. Sign and integer part are optional in a
 * decimal.
 */
#include "normalization/src/itn/en/decimal.hpp"

#include <array>

#include "normalization/src/itn/en/cardinal.hpp"
#include "normalization/src/itn/en/text.hpp"

namespace itn::en::decimal {

namespace {

// Cardinal words written from the low 64 bits of their value.
std::optional<std::string> cardinal64(std::string_view words) {
  const auto value = cardinal::words_to_int64(words);
  if (!value) return std::nullopt;
  return std::to_string(*value);
}

// True when one of the words is a scale word of a thousand or more.
bool holdsLargeScale(std::string_view words) {
  // "hundred" does not count, so "five hundred million" keeps its scale word and becomes "500
  // million".
  for (const std::string_view word : text::splitWhiteSpace(words)) {
    const auto scale = cardinal::scale_value(word);
    if (scale && *scale >= 1000) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> parse_point_decimal(std::string_view text) {
  std::string_view rest = text;
  bool negative = false;
  if (rest.size() > 5 && text::startsWith(rest, "minus ")) {
    rest.remove_prefix(6);
    negative = true;
  } else if (rest.size() >= 9 && text::startsWith(rest, "negative ")) {
    rest.remove_prefix(9);
    negative = true;
  }
  std::string integer;
  std::string_view fractionWords;
  // With no integer words the result starts at the point: "point five" gives ".5".
  if (rest.size() > 5 && text::startsWith(rest, "point ")) {
    fractionWords = rest.substr(6);
  } else {
    const std::size_t at = rest.find(" point ");
    if (at == std::string_view::npos) return std::nullopt;
    const std::string_view integerWords = rest.substr(0, at);
    fractionWords = rest.substr(at + 7);
    if (!integerWords.empty()) {
      const auto value = cardinal64(integerWords);
      if (!value) return std::nullopt;
      integer = *value;
    }
  }
  std::string digits;
  for (const std::string_view word : text::splitWhiteSpace(fractionWords)) {
    // The digit lookup comes first because the number reader does not know a lone "oh". Each word
    // adds its own digits, so "three point oh five" gives "3.05" and "three point fourteen" gives
    // "3.14".
    if (const auto digit = cardinal::single_digit_char(word)) {
      digits.push_back(*digit);
    } else if (const auto value = cardinal64(word)) {
      digits += *value;
    } else {
      return std::nullopt;
    }
  }
  if (digits.empty()) return std::nullopt;
  return (negative ? "-" : "") + integer + "." + digits;
}

std::optional<std::string> parse_version(std::string_view text) {
  const std::vector<std::string_view> parts = text::splitAtEvery(text, " point ");
  // Fewer than three parts means at most one point, which is no version.
  if (parts.size() < 3) return std::nullopt;
  std::string out;
  for (const std::string_view part : parts) {
    std::string number;
    if (const auto digit = cardinal::single_digit_char(part)) {
      number.push_back(*digit);
    } else if (const auto value = cardinal::words_to_number(part)) {
      number = text::decimal(*value);
    } else {
      return std::nullopt;
    }
    if (!out.empty()) out.push_back('.');
    out += number;
  }
  return out;
}

std::optional<std::string> parse(std::string_view input) {
  const text::Lowered lowered(text::trim(input));
  const std::string_view l = lowered.text();
  // Runs before the plain point reading, which would take the scale word for a fraction word and
  // turn "three point five million" into "3.51000000".
  if (l.size() >= 7) {
    std::size_t scaleLength = 0;
    if (text::endsWith(l, "trillion")) {
      scaleLength = 8;
    } else if (text::endsWith(l, "billion") || text::endsWith(l, "million")) {
      scaleLength = 7;
    } else if (text::endsWith(l, "thousand")) {
      scaleLength = 8;
    }
    if (scaleLength > 0) {
      const std::string_view number = text::trim(l.substr(0, l.size() - scaleLength));
      // The scale word keeps its typed case ("Two Thousand" -> "2 Thousand").
      const auto scaleWord = lowered.typedSlice(l.size() - scaleLength, l.size());
      if (!scaleWord) return std::nullopt;
      if (text::contains(number, " point ") || text::startsWith(number, "point ")) {
        if (const auto point = parse_point_decimal(number)) return *point + " " + std::string(*scaleWord);
      } else if (holdsLargeScale(number)) {
        // "one million two hundred thousand" is one cardinal, not 1000200 thousand.
        if (const auto whole = cardinal::words_to_number(l)) return text::decimal(*whole);
      } else if (const auto value = cardinal64(number)) {
        // "million" on its own has no number words, so it falls through and ends with no result.
        return *value + " " + std::string(*scaleWord);
      }
    }
  }
  if (auto point = parse_point_decimal(l)) return point;
  // "one point two point three" gets here because the second "point" is no fraction word; it
  // becomes "1.2.3".
  return parse_version(l);
}

}  // namespace itn::en::decimal
