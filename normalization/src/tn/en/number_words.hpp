// English number words: the shared reading core of the written-to-spoken classes. Words are
// lower case, separated by single spaces, never hyphenated; "and" appears only where
// number_to_words_and puts it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "normalization/src/tn/en/text.hpp"

namespace tn::en {

using text::u128;

// The exclusive upper bound of the word tables: the quintillions group must stay below 2000.
inline constexpr u128 kNumberWordsLimit = static_cast<u128>(2000) * 1000000000000000000ULL;

// The words of 0..19, indexed by value.
inline constexpr std::array<std::string_view, 20> kUnitWords = {
    "zero",    "one",     "two",       "three",    "four",     "five",    "six",
    "seven",   "eight",   "nine",      "ten",      "eleven",   "twelve",  "thirteen",
    "fourteen", "fifteen", "sixteen",  "seventeen", "eighteen", "nineteen"};

// The words of the tens, indexed by value / 10 (0 and 1 have none).
inline constexpr std::array<std::string_view, 10> kTensWords = {
    "", "", "twenty", "thirty", "forty", "fifty", "sixty", "seventy", "eighty", "ninety"};

// The words of the ASCII digits of `text`, one per digit; other characters are skipped.
std::string spell_digits(std::string_view text);

// Words of 0..1999 (0 gives the empty string: "ten hundred" for 1000). Nothing for larger values,
// which lie beyond the word tables.
std::optional<std::string> chunk_to_words(std::uint32_t n);

// Words of any signed 64-bit value, "minus " in front of negative ones.
std::string number_to_words(std::int64_t n);

// Words with "and" in the last group ("one hundred and one"). Nothing at or above
// kNumberWordsLimit: there is no scale word above "quintillion", so every caller declines such
// values instead of reading them.
std::optional<std::string> number_to_words_and(u128 n);

}  // namespace tn::en
