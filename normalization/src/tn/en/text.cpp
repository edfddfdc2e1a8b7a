/*
 * Provides the character tests, trimming, splitting, case mapping and checked decimal parsing that
 * the spoken-form readers build on. White-space functions walk the text by code point through
 * decodeAt or delegate to utf8::trim. The ASCII functions work on single bytes, which suits UTF-8
 * because the bytes of multi-byte characters are 0x80 or above and cannot match an ASCII one.
 * Trimming and splitting return views into the caller's text, so that text must outlive them.
 */
#include "normalization/src/tn/en/text.hpp"

#include <limits>

#include "normalization/src/utf8.hpp"

namespace tn::en::text {

bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool isAsciiUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool isAsciiLower(char c) { return c >= 'a' && c <= 'z'; }
bool isAsciiLetter(char c) { return isAsciiUpper(c) || isAsciiLower(c); }
bool isAsciiAlnum(char c) { return isAsciiLetter(c) || isAsciiDigit(c); }

// Takes the payload bits of the lead byte, then six bits from each continuation byte: E2 82 AC
// goes 0x02, 0x82, 0x20AC. length is set to 1 up front so that an early return still advances the
// caller by one byte. pos must be below s.size().
char32_t decodeAt(std::string_view s, std::size_t pos, std::size_t& length) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(pos);
  constexpr char32_t kInvalid = 0xFFFD;
  length = 1;
  if (lead < 0x80) return lead;
  std::size_t extra = 0;
  char32_t cp = 0;
  char32_t minimum = 0;
  if ((lead & 0xE0) == 0xC0) {
    extra = 1, cp = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2, cp = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3, cp = lead & 0x07, minimum = 0x10000;
  } else {
    return kInvalid;
  }
  // The last continuation byte sits at pos + extra, so a sequence cut off by the end of the text
  // is rejected before its continuation bytes are read.
  if (pos + extra >= s.size()) return kInvalid;
  for (std::size_t i = 1; i <= extra; ++i) {
    const unsigned char b = byte(pos + i);
    if ((b & 0xC0) != 0x80) return kInvalid;
    cp = (cp << 6) | (b & 0x3F);
  }
  // minimum rejects overlong forms: C0 80 decodes to 0, below the 0x80 that a two-byte form must
  // reach. Surrogates and values above 0x10FFFF are refused as well.
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kInvalid;
  length = extra + 1;
  return cp;
}

std::string_view trim(std::string_view s) { return utf8::trim(s); }

// Both one-sided trims follow the two-sided one, so all three agree on what white space is.
std::string_view trimStart(std::string_view s) {
  const std::string_view kept = utf8::trim(s);
  // kept points into s, so the pointer difference is the number of leading bytes dropped. An
  // all-space text is handled apart and gives a default empty view.
  return kept.empty() ? std::string_view() : s.substr(static_cast<std::size_t>(kept.data() - s.data()));
}

std::string_view trimEnd(std::string_view s) {
  const std::string_view kept = utf8::trim(s);
  return kept.empty() ? std::string_view() : s.substr(0, static_cast<std::size_t>(kept.data() + kept.size() - s.data()));
}

bool containsWhiteSpace(std::string_view s) {
  for (std::size_t pos = 0; pos < s.size();) {
    std::size_t length = 0;
    if (utf8::is_white_space(decodeAt(s, pos, length))) return true;
    pos += length;
  }
  return false;
}

std::vector<std::string_view> splitWhiteSpace(std::string_view s) {
  std::vector<std::string_view> pieces;
  std::size_t pos = 0;
  // npos marks that no word is open; a word still open at the end of the text is added after the
  // loop.
  std::size_t wordStart = std::string_view::npos;
  while (pos < s.size()) {
    std::size_t length = 0;
    const bool space = utf8::is_white_space(decodeAt(s, pos, length));
    if (space && wordStart != std::string_view::npos) {
      pieces.push_back(s.substr(wordStart, pos - wordStart));
      wordStart = std::string_view::npos;
    } else if (!space && wordStart == std::string_view::npos) {
      wordStart = pos;
    }
    pos += length;
  }
  if (wordStart != std::string_view::npos) pieces.push_back(s.substr(wordStart));
  return pieces;
}

std::vector<std::string_view> splitAll(std::string_view s, char sep) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == sep) {
      pieces.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  // The piece after the last separator is added even when empty, so splitting "a-" at '-' gives
  // "a" and "", and an empty text gives one empty piece.
  pieces.push_back(s.substr(start));
  return pieces;
}

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.substr(0, prefix.size()) == prefix;
}

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool allDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!isAsciiDigit(c)) return false;
  }
  return true;
}

bool allLetters(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!isAsciiLetter(c)) return false;
  }
  return true;
}

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (isAsciiUpper(c)) c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string asciiUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (isAsciiLower(c)) c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool equalsIgnoreAsciiCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && asciiLower(a) == asciiLower(b);
}

std::string removeChar(std::string_view s, char c) {
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    if (ch != c) out.push_back(ch);
  }
  return out;
}

std::string replaceAll(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  while (pos < s.size()) {
    const std::size_t hit = s.find(from, pos);
    // An empty from would match at each position without advancing pos, so the text is copied
    // unchanged instead.
    if (from.empty() || hit == std::string_view::npos) {
      out.append(s.substr(pos));
      break;
    }
    out.append(s.substr(pos, hit - pos));
    out.append(to);
    pos = hit + from.size();
  }
  return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.append(sep);
    out.append(parts[i]);
  }
  return out;
}

namespace {

template <typename T>
std::optional<T> parseUnsigned(std::string_view digits, T max) {
  if (!allDigits(digits)) return std::nullopt;
  T value = 0;
  for (char c : digits) {
    const T digit = static_cast<T>(c - '0');
    // Checks before multiplying, so value cannot wrap. With a maximum of 4294967295 and value
    // 429496729, digit 5 passes because 4294967290 / 10 is 429496729, while digit 6 lowers the
    // limit to 429496728 and is refused.
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

std::optional<std::uint64_t> parseU64(std::string_view digits) {
  return parseUnsigned<std::uint64_t>(digits, std::numeric_limits<std::uint64_t>::max());
}

std::optional<std::uint32_t> parseU32(std::string_view digits) {
  return parseUnsigned<std::uint32_t>(digits, std::numeric_limits<std::uint32_t>::max());
}

std::optional<u128> parseU128(std::string_view digits) {
  return parseUnsigned<u128>(digits, ~static_cast<u128>(0));
}

std::optional<std::int64_t> parseI64(std::string_view digits) {
  const auto value = parseU64(digits);
  // 9223372036854775808 still fits the unsigned reader but is one above the signed maximum, so it
  // is refused here.
  if (!value || *value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(*value);
}

}  // namespace tn::en::text
