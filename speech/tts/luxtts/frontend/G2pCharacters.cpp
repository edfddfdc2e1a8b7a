/*
 * Answers questions about single characters and cuts text by character for pronunciation rules.
 * Two units are in play: the cutting, phoneme and case functions take UTF-8 text made of grapheme
 * clusters, while the category tests take one code point. Nothing is kept between calls, so the
 * functions can be used in any order.
 */
#include "speech/tts/luxtts/frontend/G2pCharacters.hpp"

#include <unicode/uchar.h>

#include <array>

#include "speech/text/Graphemes.hpp"
#include "speech/text/Utf8.hpp"

namespace vocastrand::luxtts::g2pchars {

namespace {

// The comparison is byte for byte against a whole cluster, so "t" matches a set holding "t", but
// "tʃ" or a "t" carrying a combining mark does not.
template <std::size_t N>
bool among(std::string_view character, const std::array<std::string_view, N>& set) {
  for (std::string_view member : set) {
    if (member == character) return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> characters(std::string_view text) {
  std::vector<std::string> result;
  for (std::string_view cluster : text::graphemes(text)) result.emplace_back(cluster);
  return result;
}

std::string lastCharacter(std::string_view text) {
  const auto clusters = text::graphemes(text);
  return clusters.empty() ? std::string() : std::string(clusters.back());
}

// The cut is made in bytes, at the size of the last cluster, so a multi-byte character goes as a
// whole. An empty text has an empty last cluster and stays empty.
std::string withoutLastCharacter(std::string_view text) {
  return std::string(text.substr(0, text.size() - lastCharacter(text).size()));
}

std::string straightApostrophes(std::string_view text) {
  static constexpr std::string_view curly = "’";
  std::string straight;
  straight.reserve(text.size());
  // Stepping by single bytes is enough: in valid UTF-8 the sequence of the curly apostrophe cannot
  // begin inside another character.
  for (std::size_t at = 0; at < text.size();) {
    if (text.substr(at, curly.size()) == curly) {
      straight += '\'';
      at += curly.size();
    } else {
      straight += text[at++];
    }
  }
  return straight;
}

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool isVowelPhone(std::string_view character) {
  static constexpr std::array<std::string_view, 19> vowels = {"a", "e", "i", "o", "u", "æ", "ɑ", "ɐ", "ɔ", "ə",
                                                              "ɛ", "ɜ", "ɪ", "ʊ", "ʌ", "ʉ", "ɒ", "ɚ", "ᵻ"};
  return among(character, vowels);
}

bool isStressMark(std::string_view character) { return character == "ˈ" || character == "ˌ"; }

bool isVoiceless(std::string_view character) {
  static constexpr std::array<std::string_view, 7> voiceless = {"p", "t", "k", "f", "θ", "s", "ʃ"};
  return among(character, voiceless);
}

bool isSibilant(std::string_view character) {
  static constexpr std::array<std::string_view, 4> sibilants = {"s", "z", "ʃ", "ʒ"};
  return among(character, sibilants);
}

bool isLetterOrMark(char32_t c) { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_M_MASK)) != 0; }

bool isDecimalDigit(char32_t c) { return u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER; }

// Category Z covers the ordinary space, but line feed and carriage return are control characters
// outside it and need the explicit range.
bool isSeparator(char32_t c) {
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_Z_MASK) != 0 || (c >= 0x0A && c <= 0x0D) || c == 0x85;
}

// The empty check comes first because there is no first scalar to read. An "E" followed by a
// combining accent counts as upper case through its "E".
bool isUppercaseCharacter(std::string_view character) {
  return !character.empty() && u_isUUppercase(static_cast<UChar32>(text::firstScalar(character)));
}

bool isLowercaseCharacter(std::string_view character) {
  return !character.empty() && u_isULowercase(static_cast<UChar32>(text::firstScalar(character)));
}

}  // namespace vocastrand::luxtts::g2pchars
