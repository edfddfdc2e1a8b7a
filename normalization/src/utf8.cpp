/*
 * Decodes, checks, encodes and trims UTF-8. Validation, decoding and trimming share one strict
 * sequence reader, next, which reports a length of at least one byte even for ill-formed input, so
 * their loops end. lossy is a decode followed by an encode, which leaves U+FFFD where the input
 * was ill-formed.
 */
#include "normalization/src/utf8.hpp"

namespace utf8 {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Reads one sequence at bytes[pos]. On success stores the code point and returns its length; on an
// ill-formed sequence returns the length of its maximal valid prefix (at least 1) and stores U+FFFD.
size_t next(std::string_view bytes, size_t pos, char32_t& code_point, bool& ok) {
  ok = false;
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) {
    code_point = lead;
    ok = true;
    return 1;
  }
  size_t length = 0;
  char32_t value = 0;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  // C0 and C1 could only start overlong two-byte forms, so the accepted leads begin at C2.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
    // These second-byte limits refuse bad values before they are decoded: A0 after E0 and 90 after
    // F0 exclude overlong forms, 9F after ED excludes surrogates, and 8F after F4 keeps values at
    // or below U+10FFFF.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    code_point = kReplacement;
    return 1;
  }
  for (size_t i = 1; i < length; ++i) {
    if (pos + i >= bytes.size()) {
      code_point = kReplacement;
      return i;
    }
    const unsigned char continuation = byte(pos + i);
    const unsigned char min = i == 1 ? low : 0x80;
    const unsigned char max = i == 1 ? high : 0xBF;
    if (continuation < min || continuation > max) {
      code_point = kReplacement;
      // The offending byte is not consumed: E2 82 41 returns 2 here, and the next call reads 41 as
      // "A".
      return i;
    }
    value = (value << 6) | (continuation & 0x3F);
  }
  code_point = value;
  ok = true;
  return length;
}

size_t next(std::string_view bytes, size_t pos, char32_t& code_point) {
  bool ok = false;
  return next(bytes, pos, code_point, ok);
}

}  // namespace

bool valid(std::string_view bytes) {
  for (size_t pos = 0; pos < bytes.size();) {
    char32_t code_point = 0;
    bool ok = false;
    pos += next(bytes, pos, code_point, ok);
    // Tests ok rather than the code point, because U+FFFD itself may be validly encoded in the
    // text.
    if (!ok) return false;
  }
  return true;
}

std::string lossy(std::string_view bytes) { return encode(decode(bytes)); }

std::u32string decode(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    char32_t code_point = 0;
    pos += next(text, pos, code_point);
    out.push_back(code_point);
  }
  return out;
}

void append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    // For U+20AC the three groups of bits are 02, 02 and 2C, giving E2 82 AC.
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string encode(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) append(out, c);
  return out;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    char32_t c = 0;
    const size_t length = next(text, begin, c);
    // Ill-formed bytes decode as U+FFFD, which is not white space, so they stop the trim and are
    // kept.
    if (!is_white_space(c)) break;
    begin += length;
  }
  size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last code point.
    size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    char32_t c = 0;
    const size_t length = next(text, start, c);
    // The sequence must finish exactly at end: for a space followed by a stray 80, start steps
    // back to the space, but its length of 1 falls short of end, so trimming stops.
    if (start + length != end || !is_white_space(c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace utf8
