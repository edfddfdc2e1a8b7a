// Small text helpers shared by the English written-to-spoken classes: Unicode white-space
// trimming and splitting over UTF-8, ASCII character tests and case mapping, and checked
// decimal readers. Every helper takes views and never reads past the text it is given;
// ill-formed UTF-8 bytes are treated as ordinary (non-space, non-symbol) characters.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tn::en::text {

using u128 = unsigned __int128;

bool isAsciiDigit(char c);
bool isAsciiLetter(char c);
bool isAsciiUpper(char c);
bool isAsciiLower(char c);
bool isAsciiAlnum(char c);

// Decodes the code point starting at `pos`; `length` receives its byte count. A byte that does
// not start a well-formed sequence decodes as U+FFFD with length 1.
char32_t decodeAt(std::string_view s, std::size_t pos, std::size_t& length);

// Unicode White_Space off both ends, the start or the end.
std::string_view trim(std::string_view s);
std::string_view trimStart(std::string_view s);
std::string_view trimEnd(std::string_view s);
bool containsWhiteSpace(std::string_view s);
// Splits at runs of Unicode white space; no empty pieces.
std::vector<std::string_view> splitWhiteSpace(std::string_view s);
// Splits at every occurrence of `sep`, empty pieces included.
std::vector<std::string_view> splitAll(std::string_view s, char sep);

bool startsWith(std::string_view s, std::string_view prefix);
bool endsWith(std::string_view s, std::string_view suffix);
bool allDigits(std::string_view s);   // non-empty and only ASCII digits
bool allLetters(std::string_view s);  // non-empty and only ASCII letters

std::string asciiLower(std::string_view s);
std::string asciiUpper(std::string_view s);
bool equalsIgnoreAsciiCase(std::string_view a, std::string_view b);
std::string removeChar(std::string_view s, char c);
std::string replaceAll(std::string_view s, std::string_view from, std::string_view to);
std::string join(const std::vector<std::string>& parts, std::string_view sep);

// Decimal readers over ASCII digits only (no sign, no spaces); nothing on an empty text,
// another character or overflow.
std::optional<std::uint64_t> parseU64(std::string_view digits);
std::optional<std::int64_t> parseI64(std::string_view digits);
std::optional<std::uint32_t> parseU32(std::string_view digits);
std::optional<u128> parseU128(std::string_view digits);

}  // namespace tn::en::text
