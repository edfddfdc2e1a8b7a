/*
 * Decodes UTF-8 one scalar at a time, and builds validation, repair, counting, prefixes and
 * trimming on that one step, so they agree on where scalars begin. An ill-formed byte still moves
 * the position by 1, so these loops end on any input. The character tests ask ICU's property
 * tables or compare plain ranges. Case mapping goes through ICU's UTF-16 string, save for a
 * shortcut when lower-casing ASCII. No state is kept between calls.
 */
#include "speech/text/Utf8.hpp"

#include <unicode/uchar.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace vocastrand::text {

// The offset must lie inside the text, as the lead byte is read before any length check. That byte
// gives the length, the first value bits and the smallest value the length may carry. For E2 82 AC
// the value is 2, then 0x82, then 0x20AC, which is at least 0x800 and so accepted.
DecodedScalar decodeScalar(std::string_view text, std::size_t offset) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[offset + i]); };
  const std::size_t available = text.size() - offset;
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1, true};
  std::size_t length;
  char32_t value;
  char32_t minimum;
  // C0 and C1 could only begin overlong forms of ASCII, so two-byte leads start at C2.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    return {kReplacementCharacter, 1, false};
  }
  // A sequence cut off by the end of the text costs only its lead byte; the bytes after it are
  // decoded on their own.
  if (available < length) return {kReplacementCharacter, 1, false};
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = byte(i);
    if ((next & 0xC0) != 0x80) return {kReplacementCharacter, 1, false};
    value = (value << 6) | (next & 0x3F);
  }
  // Correct lead and continuation bytes can still spell E0 80 80 (overlong), ED A0 80 (the
  // surrogate U+D800) or F4 90 80 80 (above U+10FFFF).
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return {kReplacementCharacter, 1, false};
  }
  return {value, length, true};
}

bool isAscii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

bool isValidUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const DecodedScalar s = decodeScalar(text, i);
    if (!s.wellFormed) return false;
    i += s.length;
  }
  return true;
}

std::string repairUtf8(std::string_view text) {
  if (isValidUtf8(text)) return std::string(text);
  std::string out;
  // Each replacement turns one byte into three, so the spare room covers four ill-formed bytes
  // before the string has to grow.
  out.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size();) {
    const DecodedScalar s = decodeScalar(text, i);
    if (s.wellFormed) {
      out.append(text.substr(i, s.length));
    } else {
      appendUtf8(out, kReplacementCharacter);
    }
    i += s.length;
  }
  return out;
}

// The size of the value picks the byte count, and the lead byte takes the highest bits. U+00E9
// becomes C3 A9: 0xE9 >> 6 is 3, and the low six bits are 0x29.
void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string utf8(char32_t scalar) {
  std::string out;
  appendUtf8(out, scalar);
  return out;
}

std::vector<char32_t> scalars(std::string_view text) {
  std::vector<char32_t> out;
  // No scalar takes less than one byte, so the byte count is an upper bound and the vector never
  // grows in the loop.
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const DecodedScalar s = decodeScalar(text, i);
    out.push_back(s.value);
    i += s.length;
  }
  return out;
}

std::vector<std::string> scalarStrings(std::string_view text) {
  std::vector<std::string> out;
  for (char32_t c : scalars(text)) out.push_back(utf8(c));
  return out;
}

std::size_t scalarCount(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++count) i += decodeScalar(text, i).length;
  return count;
}

// The result is a view into the caller's bytes and must not outlive them. A count past the end
// gives the whole text.
std::string_view scalarPrefix(std::string_view text, std::size_t count) {
  std::size_t end = 0;
  for (std::size_t taken = 0; end < text.size() && taken < count; ++taken) end += decodeScalar(text, end).length;
  return text.substr(0, end);
}

// An empty text gives 0, the same answer as a text that begins with U+0000.
char32_t firstScalar(std::string_view text) {
  return text.empty() ? 0 : decodeScalar(text, 0).value;
}

bool isWhiteSpace(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }

bool isSpaceOrTab(char32_t c) {
  return c == U'\t' || u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
}

bool isWhitespaceOrNewline(char32_t c) {
  // These are control characters (category Cc), so the separator categories below would miss them.
  if (c == U'\t' || (c >= 0x0A && c <= 0x0D) || c == 0x85) return true;
  const auto type = u_charType(static_cast<UChar32>(c));
  return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

bool isAlphabetic(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC); }

bool isLetter(char32_t c) { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_L_MASK) != 0; }

bool isAlphanumericCategory(char32_t c) {
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

bool isPunctuation(char32_t c) { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_P_MASK) != 0; }

bool isSymbol(char32_t c) { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_S_MASK) != 0; }

bool isDiacritic(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_DIACRITIC); }

bool isNumeric(char32_t c) {
  return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

// Unicode also gives the Emoji property to the digits 0 to 9, "#" and "*", so a true answer does
// not mean the scalar is shown as a picture.
bool hasEmojiProperty(char32_t c) {
  const auto scalar = static_cast<UChar32>(c);
  return u_hasBinaryProperty(scalar, UCHAR_EMOJI) || u_hasBinaryProperty(scalar, UCHAR_EMOJI_PRESENTATION);
}

bool isAsciiDigit(char32_t c) { return c >= U'0' && c <= U'9'; }

namespace {
// Both ends are found by stepping forwards, as the decoder cannot step back: `end` moves to just
// after each scalar outside the set, which leaves trailing members behind. " a b " gives begin 1
// and end 4. A text made only of set members gives an empty string.
template <class Predicate>
std::string trimBy(std::string_view text, Predicate inSet) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const DecodedScalar s = decodeScalar(text, begin);
    if (!inSet(s.value)) break;
    begin += s.length;
  }
  std::size_t end = begin;
  for (std::size_t i = begin; i < text.size();) {
    const DecodedScalar s = decodeScalar(text, i);
    i += s.length;
    if (!inSet(s.value)) end = i;
  }
  return std::string(text.substr(begin, end - begin));
}
}  // namespace

std::string trimSpacesAndTabs(std::string_view text) { return trimBy(text, isSpaceOrTab); }
std::string trimWhitespaceAndNewlines(std::string_view text) { return trimBy(text, isWhitespaceOrNewline); }

std::string lowercased(std::string_view text) {
  if (isAscii(text)) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The root locale keeps the result independent of the system language; Turkish rules would turn
  // "I" into a dotless i.
  unicode.toLower(icu::Locale::getRoot());
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

// The result can be longer than the input, as "ß" becomes "SS".
std::string uppercased(std::string_view text) {
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  unicode.toUpper(icu::Locale::getRoot());
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

bool containsAsciiDigit(std::string_view text) {
  for (char c : text) {
    if (c >= '0' && c <= '9') return true;
  }
  return false;
}

// The search is by byte, and an ASCII separator cannot match inside a multi-byte scalar, whose
// bytes are all 0x80 or above. In "a,,b" the middle piece has start and end both 2 and is dropped.
std::vector<std::string> splitDroppingEmpty(std::string_view text, char separator) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(separator, start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) pieces.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

}  // namespace vocastrand::text
