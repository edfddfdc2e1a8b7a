// Spoken cardinals: the number reader that every spoken-to-written class reads number words
// with, and the cardinal class itself ("one hundred and five" -> "105").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace itn::en::cardinal {

using i128 = __int128;
using Reader = std::optional<i128> (*)(std::string_view);

// Value of spoken cardinal words: case-insensitive, "a" and "and" dropped, runs of single-digit
// words read as a digit string ("oh seven" is 7).
std::optional<i128> words_to_number(std::string_view text);

// The same, except that a run of number groups without scale words is read group by group as
// digits ("seven forty seven" is 747).
std::optional<i128> words_to_number_aviation(std::string_view text);

// The grammatical reading of lower-case words ("twenty one" is 21, "nineteen hundred oh five" is
// 1905). Values beyond the signed 128-bit range give nothing.
std::optional<i128> grammatical_words_to_number(const std::vector<std::string_view>& words);

// The plain reading as the low 64 bits of its value, taken as a signed 64-bit integer (the width
// the money, date, time and measure classes write).
std::optional<std::int64_t> words_to_int64(std::string_view text);

// The digit of "o", "oh", "zero" and "one" .. "nine"; nothing for any other word.
std::optional<char> single_digit_char(std::string_view word);

// Table lookups of one exact lower-case word.
std::optional<std::int64_t> ones_value(std::string_view word);   // "zero" .. "nineteen"
std::optional<std::int64_t> tens_value(std::string_view word);   // "twenty" .. "ninety"
std::optional<i128> scale_value(std::string_view word);          // "hundred" .. "sextillion", "lakh", "crore"

// The cardinal class: digits with "-" for "minus"/"negative"; "zero" and a capitalised one-word
// "Twelve" stay as written. Nothing when the reader does not read the words.
std::optional<std::string> parse_with_reading(std::string_view text, Reader reader);

}  // namespace itn::en::cardinal
