/*
 * Reads a word followed by a roman numeral. The numeral is converted leniently first, and the word
 * then decides the form: a section keyword takes a cardinal, while a capitalised name takes an
 * ordinal under stricter conditions. Strictness comes from respelling the value and comparing it
 * with the input.
 */
#include "normalization/src/tn/en/roman.hpp"

#include <array>

#include "normalization/src/tn/en/number_words.hpp"
#include "normalization/src/tn/en/ordinal.hpp"
#include "normalization/src/tn/en/text.hpp"

namespace tn::en::roman {

namespace {

int letterValue(char c) {
  switch (c) {
    case 'I': case 'i': return 1;
    case 'V': case 'v': return 5;
    case 'X': case 'x': return 10;
    case 'L': case 'l': return 50;
    case 'C': case 'c': return 100;
    case 'D': case 'd': return 500;
    case 'M': case 'm': return 1000;
    default: return 0;
  }
}

// Greedy subtraction over descending parts; the subtractive pairs have entries of their own, so
// 1999 gives M, CM, XC, IX. The caller limits the value, since the output grows by one "M" per
// thousand.
std::string canonicalSpelling(std::int64_t value) {
  static constexpr std::array<std::pair<int, std::string_view>, 13> kParts = {{
      {1000, "M"}, {900, "CM"}, {500, "D"}, {400, "CD"}, {100, "C"}, {90, "XC"}, {50, "L"},
      {40, "XL"}, {10, "X"}, {9, "IX"}, {5, "V"}, {4, "IV"}, {1, "I"},
  }};
  std::string out;
  for (const auto& [partValue, letters] : kParts) {
    while (value >= partValue) {
      out.append(letters);
      value -= partValue;
    }
  }
  return out;
}

bool isKeyword(std::string_view word) {
  const std::string lower = text::asciiLower(word);
  return lower == "part" || lower == "class" || lower == "chapter" || lower == "article" ||
         lower == "section" || lower == "paragraph";
}

// The word needs two or more ASCII letters with a capital only in front, so "I" and "McDonald"
// both fail.
bool isCapitalisedName(std::string_view word) {
  if (word.size() < 2 || !text::isAsciiUpper(word.front())) return false;
  for (std::size_t i = 1; i < word.size(); ++i) {
    if (!text::isAsciiLower(word[i])) return false;
  }
  return true;
}

}  // namespace

std::optional<std::int64_t> numeral_value(std::string_view numeral) {
  // Each letter adds at most 1000, so no text that fits in memory can overflow the total.
  std::int64_t total = 0;
  int largest = 0;
  for (auto it = numeral.rbegin(); it != numeral.rend(); ++it) {
    const int value = letterValue(*it);
    if (value == 0) return std::nullopt;
    // The comparison is with the largest letter so far, not the neighbour. "XIV" runs 5, 5 - 1 =
    // 4, 4 + 10 = 14, and "IIX" gives 10 - 1 - 1 = 8. An empty numeral yields 0.
    if (value < largest) {
      total -= value;
    } else {
      total += value;
      largest = value;
    }
  }
  return total;
}

bool is_canonical_upper(std::string_view numeral) {
  const auto value = numeral_value(numeral);
  if (!value || *value < 1 || *value > 3999) return false;
  // "IM" has the value 999, whose spelling is "CMXCIX", so it fails; "iv" fails because the
  // comparison is case-sensitive.
  return canonicalSpelling(*value) == numeral;
}

std::optional<std::string> parse(std::string_view input) {
  const std::string_view s = text::trim(input);
  const std::size_t space = s.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const std::string_view word = s.substr(0, space);
  const std::string_view numeral = text::trim(s.substr(space + 1));
  if (numeral.empty()) return std::nullopt;
  const auto value = numeral_value(numeral);
  if (!value) return std::nullopt;
  // Keywords accept lower-case, single-letter and irregular numerals: "part iiii" gives "part
  // four". The word keeps its written case.
  if (isKeyword(word)) return std::string(word) + " " + number_to_words(*value);
  // A name takes an ordinal only after a proper, upper-case numeral, so that ordinary words
  // made of the letters i v x l c d m ("He did", "We mix") are left alone.
  if (numeral.size() >= 2 && isCapitalisedName(word) && is_canonical_upper(numeral)) {
    return std::string(word) + " " + ordinal::number_to_ordinal_words(*value);
  }
  return std::nullopt;
}

}  // namespace tn::en::roman
