#pragma once
// Rewrites raw English text into the plain words the LuxTTS grapheme-to-phoneme converter reads:
// full-width and typographic punctuation to ASCII, a fixed list of abbreviations, and numbers,
// money, fractions, decimals, percentages and ordinals spelled out. Pure functions; the compiled
// expressions are built once, on first use, and shared. Spaces are never collapsed here.

#include <cstdint>
#include <string>
#include <string_view>

namespace vocastrand::luxtts::LuxTtsEnglishNormalizer {

// mapPunctuations, then the abbreviations, then normalizeNumbers.
std::string normalize(std::string_view text);
std::string mapPunctuations(std::string_view text);
std::string expandAbbreviations(std::string_view text);
std::string normalizeNumbers(std::string_view text);

// Number words without "and", with ", " between scale groups ("one million, two hundred
// thirty-four thousand, five hundred sixty-seven"); negative numbers read "minus ...".
std::string cardinalWords(std::int64_t n);
// The last word of a text of number words made ordinal ("twenty-one" -> "twenty-first").
std::string ordinalize(std::string_view words);
// The leading digits of `text` read as an ordinal ("21st" -> "twenty-first"); `text` unchanged
// when it does not start with a number that fits 64 bits.
std::string ordinalWords(std::string_view text);

}  // namespace vocastrand::luxtts::LuxTtsEnglishNormalizer
