/*
 * Reads codes that mix letters, digits and symbols. The parser first checks every character and
 * requires a digit, sets aside short name-like forms and a number over one letter, then cuts the
 * text at "-" and "/". Each segment is appended to one shared output string by render_segment,
 * with the separators copied between them.
 */
#include "normalization/src/tn/en/serial.hpp"

#include "normalization/src/tn/en/number_words.hpp"
#include "normalization/src/tn/en/text.hpp"
#include "normalization/src/tn/en/word.hpp"

namespace tn::en::serial {

namespace {

// The symbols a serial may hold; they read as in free-standing words, except that "=" is "equals".
std::string_view symbolWord(char32_t cp) {
  switch (cp) {
    case U'=': return "equals";
    case U'#': case U'$': case U'%': case U'&': case U'*': case U'+': case U'@':
    case 0x00A3: case 0x00A5: case 0x20A9: case 0x20AC:
      return word::symbol_word(cp);
    default: return {};
  }
}

// Pieces are separated by a space except right after a separator, so "AB12-3" becomes "AB
// twelve-three".
void appendPiece(std::string& output, std::string_view piece) {
  if (!output.empty() && output.back() != '-' && output.back() != '/') output.push_back(' ');
  output.append(piece);
}

// Nothing when a run read as a number overflows 64 bits.
std::optional<std::string> digitRunWords(std::string_view run, bool segmentHasLetters) {
  const auto asNumber = [&]() -> std::optional<std::string> {
    const auto value = text::parseI64(run);
    if (!value) return std::nullopt;
    return number_to_words(*value);
  };
  if (run.front() == '0') return spell_digits(run);
  if (!segmentHasLetters) return run.size() <= 4 ? asNumber() : spell_digits(run);
  if (run.size() <= 2 || run.find_first_not_of('0', 1) == std::string_view::npos) return asNumber();
  return spell_digits(run);
}

}  // namespace

// Appends to `output` and may leave part of the segment there when it returns false, so the caller
// must then discard the string. An empty segment succeeds and adds nothing.
bool render_segment(std::string_view segment, std::string& output) {
  bool hasLetters = false;
  // Letters are looked for in the whole segment beforehand, because a digit run may come before
  // the letter that changes its reading.
  for (char c : segment) hasLetters |= text::isAsciiLetter(c);
  std::size_t pos = 0;
  while (pos < segment.size()) {
    std::size_t end = pos;
    if (text::isAsciiLetter(segment[pos])) {
      while (end < segment.size() && text::isAsciiLetter(segment[end])) ++end;
      appendPiece(output, segment.substr(pos, end - pos));
    } else if (text::isAsciiDigit(segment[pos])) {
      while (end < segment.size() && text::isAsciiDigit(segment[end])) ++end;
      const auto words = digitRunWords(segment.substr(pos, end - pos), hasLetters);
      if (!words) return false;
      appendPiece(output, *words);
    } else {
      std::size_t length = 0;
      const std::string_view word = symbolWord(text::decodeAt(segment, pos, length));
      if (word.empty()) return false;
      appendPiece(output, word);
      end = pos + length;
    }
    pos = end;
  }
  return true;
}

std::optional<std::string> parse(std::string_view input) {
  const std::string_view s = text::trim(input);
  if (s.empty()) return std::nullopt;
  bool hasDigit = false;
  for (std::size_t pos = 0; pos < s.size();) {
    std::size_t length = 0;
    const char32_t cp = text::decodeAt(s, pos, length);
    // The range test comes before the narrowing cast; otherwise U+0141 could be cut down to 0x41
    // and pass as "A".
    const bool plain = cp < 0x80 && (text::isAsciiAlnum(static_cast<char>(cp)) || cp == U'-' || cp == U'/');
    if (!plain && symbolWord(cp).empty()) return std::nullopt;
    hasDigit |= cp < 0x80 && text::isAsciiDigit(static_cast<char>(cp));
    pos += length;
  }
  if (!hasDigit) return std::nullopt;
  // Capitals followed by 0, 1 or 2 ("B2", "A1") are words and names, not serials.
  if (s.size() >= 2 && (s.back() == '0' || s.back() == '1' || s.back() == '2')) {
    bool capitals = true;
    // Everything before the last digit must be a capital, so "A12" is still read as a serial.
    for (std::size_t i = 0; i + 1 < s.size(); ++i) capitals &= text::isAsciiUpper(s[i]);
    if (capitals) return std::nullopt;
  }
  const std::size_t slash = s.find('/');
  // Exactly one letter after the slash makes a rate: "5/h" gives "five per H".
  if (slash != std::string_view::npos && slash > 0 && slash + 2 == s.size() && text::isAsciiLetter(s.back()) &&
      text::allDigits(s.substr(0, slash))) {
    const auto number = text::parseI64(s.substr(0, slash));
    if (!number) return std::nullopt;
    return number_to_words(*number) + " per " + text::asciiUpper(s.substr(slash + 1));
  }
  std::string output;
  std::size_t start = 0;
  // The loop runs one step past the end so that the last segment is rendered too; no separator is
  // copied on that step.
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i < s.size() && s[i] != '-' && s[i] != '/') continue;
    if (!render_segment(s.substr(start, i - start), output)) return std::nullopt;
    if (i < s.size()) output.push_back(s[i]);
    start = i + 1;
  }
  if (output == s) return std::nullopt;
  return output;
}

}  // namespace tn::en::serial
