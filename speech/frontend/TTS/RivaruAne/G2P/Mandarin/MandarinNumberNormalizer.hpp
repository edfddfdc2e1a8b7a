#pragma once
// Rewrites the Arabic-numeral expressions of Mandarin text into Chinese numerals and words, so
// that the pinyin dictionaries can read them: dates, clock times, money, percentages, fractions,
// negative numbers, decimals and integers, by 15 ICU regular-expression rules applied in order
// (each rule works on the previous rule's result). The digit two is always 二. Never fails: text no
// rule matches comes back unchanged, and integers of 10^16 and above (also those too large for 64
// bits) are read digit by digit.

#include <cstdint>
#include <string>
#include <string_view>

namespace vocastrand::frontend {

struct MandarinNumberNormalizer {
  static std::string normalize(std::string_view text);
  // 10015 -> 一万零一十五; 15 -> 十五; values of 10^16 and above are read digit by digit.
  static std::string cardinal(std::int64_t value);
  // "3.14" -> 三点一四, "2.0" -> 二 (also plain integers).
  static std::string decimal(std::string_view text);
  // Each decimal digit read on its own, "-" as 负, "." as 点; other characters are dropped.
  static std::string digitString(std::string_view text);
};

}  // namespace vocastrand::frontend
