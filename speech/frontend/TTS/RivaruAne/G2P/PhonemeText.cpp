/*
 * Converts phoneme text between UTF-8 and scalar strings and edits or classifies its characters.
 * The functions keep no state. The scalar form lets callers compare one character at a time, while
 * replaceAll and demotePrimaryStress work directly on UTF-8 text.
 */
#include "speech/frontend/TTS/RivaruAne/G2P/PhonemeText.hpp"

#include <array>

#include <unicode/uchar.h>

#include "speech/text/Utf8.hpp"

using namespace vocastrand::text;

namespace vocastrand::frontend {

std::u32string toScalars(std::string_view text) {
  std::u32string out;
  // Each scalar takes at least one byte, so the byte count is enough room for well-formed text.
  out.reserve(text.size());
  for (std::size_t offset = 0; offset < text.size();) {
    const DecodedScalar decoded = decodeScalar(text, offset);
    out += decoded.value;
    offset += decoded.length;
  }
  return out;
}

std::string toUtf8(std::u32string_view scalars) {
  std::string out;
  out.reserve(scalars.size() * 2);
  for (const char32_t c : scalars) appendUtf8(out, c);
  return out;
}

std::u32string withoutStressMarks(std::u32string_view phonemes) {
  std::u32string out;
  for (const char32_t c : phonemes) {
    if (!isStressMark(c)) out += c;
  }
  return out;
}

std::string demotePrimaryStress(std::string_view phonemes) { return replaceAll(std::string(phonemes), "ˈ", "ˌ"); }

bool isPauseMark(std::string_view text) {
  static constexpr std::array<std::string_view, 15> marks{",", ".", "!", "?", ";", ":", "—", "…",
                                                          "(", ")", "«", "»", "\"", "“", "”"};
  for (const std::string_view mark : marks) {
    if (mark == text) return true;
  }
  return false;
}

bool isLetterOrMark(char32_t c) {
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_M_MASK)) != 0;
}

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  // An empty pattern would match at every position and the loop would not end.
  if (from.empty()) return text;
  std::size_t position = 0;
  while ((position = text.find(from, position)) != std::string::npos) {
    text.replace(position, from.size(), to);
    // Stepping over the inserted text keeps it from being searched again, so replacing a with aa
    // ends.
    position += to.size();
  }
  return text;
}

}  // namespace vocastrand::frontend
