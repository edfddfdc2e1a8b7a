#pragma once
// UTF-8 text at the level of Unicode scalars: decoding, validation, repair, and the character
// properties the front end asks about. Every front-end operation takes and returns UTF-8 in
// std::string; ill-formed bytes are repaired to U+FFFD at the entry points that must not fail.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vocastrand::text {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// One decoded scalar: its value and the number of bytes it took. An ill-formed byte decodes as
// U+FFFD of length 1, so decoding always advances.
struct DecodedScalar {
  char32_t value;
  std::size_t length;
  bool wellFormed;
};
DecodedScalar decodeScalar(std::string_view text, std::size_t offset);

// Every byte below 0x80 (such text reads the same in every normalization form).
bool isAscii(std::string_view text);
bool isValidUtf8(std::string_view text);
// The text with every ill-formed byte replaced by U+FFFD (well-formed text comes back as is).
std::string repairUtf8(std::string_view text);
void appendUtf8(std::string& out, char32_t scalar);
std::string utf8(char32_t scalar);

std::vector<char32_t> scalars(std::string_view text);
// Each scalar of the text as its own UTF-8 string, in order.
std::vector<std::string> scalarStrings(std::string_view text);
std::size_t scalarCount(std::string_view text);
// The first `count` scalars of the text (an ill-formed byte counts as one).
std::string_view scalarPrefix(std::string_view text, std::size_t count);
char32_t firstScalar(std::string_view text);

// Character properties of one scalar (Unicode character database, through ICU).
bool isWhiteSpace(char32_t c);          // White_Space property (newlines included)
bool isSpaceOrTab(char32_t c);          // space separators (Zs) and the horizontal tab
bool isWhitespaceOrNewline(char32_t c); // separators (Z*), tab, U+000A..U+000D, U+0085
bool isAlphabetic(char32_t c);
bool isNumeric(char32_t c);             // has a Unicode numeric type
bool isLetter(char32_t c);              // general category L* (letters of any script)
bool isAlphanumericCategory(char32_t c); // general categories L*, M* or N* (letters, marks, digits)
bool isPunctuation(char32_t c);         // general category P* (connector, dash, open, close, quotes, other)
bool isSymbol(char32_t c);              // general category S* (math, currency, modifier, other symbols)
bool isDiacritic(char32_t c);           // Diacritic property (accents, length and voicing marks)
bool hasEmojiProperty(char32_t c);      // Emoji or Emoji_Presentation
bool isAsciiDigit(char32_t c);

// Trimming by scalars from both ends.
std::string trimSpacesAndTabs(std::string_view text);
std::string trimWhitespaceAndNewlines(std::string_view text);

// Full Unicode lower-casing (root locale).
std::string lowercased(std::string_view text);
// Full Unicode upper-casing (root locale).
std::string uppercased(std::string_view text);

bool containsAsciiDigit(std::string_view text);

// The pieces between separators, empty pieces dropped.
std::vector<std::string> splitDroppingEmpty(std::string_view text, char separator);

}  // namespace vocastrand::text
