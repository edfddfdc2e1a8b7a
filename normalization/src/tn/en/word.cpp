/*
 * Reads one token without inner white space by cutting it into runs of letters, runs of digits and
 * single symbols, then joining the spoken pieces with spaces. Letters stay as written, digits are
 * spelled one by one, and a symbol goes through symbol_word; one character with no spoken word
 * rejects the whole token.
 */
#include "normalization/src/tn/en/word.hpp"

#include <vector>

#include "normalization/src/tn/en/number_words.hpp"
#include "normalization/src/tn/en/text.hpp"

namespace tn::en::word {

std::string_view symbol_word(char32_t cp) {
  switch (cp) {
    case U'#': return "hash";
    case U'$': return "dollar";
    case U'%': return "percent";
    case U'&': return "and";
    case U'*': return "asterisk";
    case U'+': return "plus";
    case U'/': return "slash";
    case U'=': return "equal sign";
    case U'@': return "at";
    case U'^': return "circumflex";
    case U'_': return "underscore";
    case U'|': return "vertical bar";
    case U'~': return "tilde";
    case 0x00A3: return "pound";
    case 0x00A5: return "yen";
    case 0x00A7: return "section";
    case 0x00A9: return "copyright";
    case 0x00AE: return "registered trademark";
    case 0x00B0: return "degree";
    // U+00BA, the masculine ordinal indicator, shares its reading with the degree sign U+00B0.
    case 0x00BA: return "degree";
    case 0x20A9: return "won";
    case 0x20AC: return "euro";
    case 0x2122: return "trademark";
    default: return {};
  }
}

std::optional<std::string> parse(std::string_view input) {
  const std::string_view s = text::trim(input);
  if (s.empty() || text::containsWhiteSpace(s)) return std::nullopt;
  if (text::equalsIgnoreAsciiCase(s, "and/or")) return std::nullopt;
  std::vector<std::string> pieces;
  bool hasSymbol = false;
  bool hasDigitRun = false;
  bool hasLetterRun = false;
  bool hasLower = false;
  std::size_t pos = 0;
  while (pos < s.size()) {
    const char c = s[pos];
    std::size_t end = pos;
    if (text::isAsciiLetter(c)) {
      while (end < s.size() && text::isAsciiLetter(s[end])) hasLower |= text::isAsciiLower(s[end++]);
      pieces.emplace_back(s.substr(pos, end - pos));
      hasLetterRun = true;
    } else if (text::isAsciiDigit(c)) {
      while (end < s.size() && text::isAsciiDigit(s[end])) ++end;
      pieces.push_back(spell_digits(s.substr(pos, end - pos)));
      hasDigitRun = true;
    } else {
      std::size_t length = 0;
      // decodeAt gives U+FFFD for ill-formed bytes, and symbol_word has no word for it, so such
      // bytes reject the token too.
      const std::string_view symbol = symbol_word(text::decodeAt(s, pos, length));
      if (symbol.empty()) return std::nullopt;
      pieces.emplace_back(symbol);
      hasSymbol = true;
      end = pos + length;
    }
    pos = end;
  }
  // Without a symbol the token needs digits, letters and at least one lower-case letter: "abc12"
  // gives "abc one two", while "ABC12", "abc" and "12" are declined.
  if (!hasSymbol && !(hasDigitRun && hasLetterRun && hasLower)) return std::nullopt;
  std::string joined = text::join(pieces, " ");
  if (joined == s) return std::nullopt;
  return joined;
}

}  // namespace tn::en::word
