#pragma once
// Character classes the converter's rules test: phoneme symbol sets (compared as grapheme
// clusters) and the letter, digit, case and space properties of Unicode scalars.

#include <string>
#include <string_view>
#include <vector>

namespace vocastrand::luxtts::g2pchars {

// The grapheme clusters of a text, in order.
std::vector<std::string> characters(std::string_view text);
// The last grapheme cluster, or "" for an empty text.
std::string lastCharacter(std::string_view text);
// The text without its last grapheme cluster.
std::string withoutLastCharacter(std::string_view text);

// The text with every "’" written as "'".
std::string straightApostrophes(std::string_view text);
// Whether the text ends with `suffix`.
bool endsWith(std::string_view text, std::string_view suffix);

bool isVowelPhone(std::string_view character);
bool isStressMark(std::string_view character);
bool isVoiceless(std::string_view character);
bool isSibilant(std::string_view character);

// General category L or M.
bool isLetterOrMark(char32_t c);
// General category Nd.
bool isDecimalDigit(char32_t c);
// Category Z, or U+000A..U+000D, or U+0085.
bool isSeparator(char32_t c);
// The case properties of a character's first scalar.
bool isUppercaseCharacter(std::string_view character);
bool isLowercaseCharacter(std::string_view character);

}  // namespace vocastrand::luxtts::g2pchars
