/*
 * Turns a trimmed phone number into speech by trying two readers in turn. Text containing a hyphen
 * goes first to the vanity reader, which needs both digit and letter parts; when that declines, or
 * there is no hyphen, the general reader spells digit groups one digit at a time. An empty result
 * means that neither reader accepts the text.
 */
#include "normalization/src/tn/en/telephone.hpp"

#include "normalization/src/tn/en/number_words.hpp"
#include "normalization/src/tn/en/text.hpp"

namespace tn::en::telephone {

namespace {

bool isGroupSeparator(char c) { return c == ' ' || c == '(' || c == ')' || c == '-' || c == '.'; }

std::optional<std::string> parseVanity(std::string_view s) {
  const auto parts = text::splitAll(s, '-');
  if (parts.size() < 3) return std::nullopt;
  for (char c : s) {
    if (text::isAsciiLower(c)) return std::nullopt;
  }
  bool hasDigits = false;
  bool hasLetters = false;
  std::string out;
  // Digit parts are read as whole numbers and followed by a comma, letter parts are kept and
  // followed by a space: "1-800-FLOWERS" gives "one, eight hundred, FLOWERS".
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string_view part = parts[i];
    const bool digits = text::allDigits(part);
    if (digits) {
      const auto value = text::parseI64(part);
      if (!value) return std::nullopt;
      out += number_to_words(*value);
      hasDigits = true;
    } else if (text::allLetters(part)) {
      out += part;
      hasLetters = true;
    } else {
      return std::nullopt;
    }
    if (i + 1 < parts.size()) out += digits ? ", " : " ";
  }
  if (!hasDigits || !hasLetters) return std::nullopt;
  return out;
}

std::optional<std::string> parseGeneral(std::string_view s) {
  std::size_t digits = 0;
  bool hasSeparator = false;
  for (char c : s) {
    if (text::isAsciiDigit(c)) {
      ++digits;
    } else if (isGroupSeparator(c)) {
      hasSeparator = true;
    } else if (c != '+') {
      return std::nullopt;
    }
  }
  // Seven digits and one separator are the least accepted: "555-1234" passes, "5551234" does not.
  // The digit count also proves that s is not empty, which s.front() below relies on.
  if (digits < 7 || !hasSeparator) return std::nullopt;
  const bool international = s.front() == '+';
  const auto groups = split_phone_groups(international ? text::trimStart(s.substr(1)) : s);
  if (groups.empty()) return std::nullopt;
  std::string out = international ? "plus " : "";
  for (std::size_t i = 0; i < groups.size(); ++i) {
    if (i > 0) out += ", ";
    out += spell_digits(groups[i]);
  }
  return out;
}

}  // namespace

std::vector<std::string> split_phone_groups(std::string_view s) {
  std::vector<std::string> groups;
  std::string current;
  for (char c : s) {
    if (text::isAsciiDigit(c)) {
      current.push_back(c);
    } else if (isGroupSeparator(c) && !current.empty()) {
      groups.push_back(std::move(current));
      // A moved-from string has unspecified content, so it is cleared before the next group
      // starts.
      current.clear();
    }
  }
  if (!current.empty()) groups.push_back(std::move(current));
  return groups;
}

std::optional<std::string> parse(std::string_view input) {
  const std::string_view s = text::trim(input);
  if (s.empty()) return std::nullopt;
  if (s.find('-') != std::string_view::npos) {
    if (auto reading = parseVanity(s)) return reading;
  }
  return parseGeneral(s);
}

}  // namespace tn::en::telephone
