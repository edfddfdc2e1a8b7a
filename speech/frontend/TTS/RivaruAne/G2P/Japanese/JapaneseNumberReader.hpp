#pragma once
// Runs of ASCII digits read out in hiragana (Japanese number words: じゅう, ひゃく, せん, まん, おく,
// with the sound changes さんびゃく, ろっぴゃく, はっぴゃく, さんぜん, はっせん and いっせん inside a
// larger number). Runs longer than nine digits are read digit by digit. Pure and total.

#include <string>
#include <string_view>

namespace vocastrand::frontend {

class JapaneseNumberReader {
 public:
  // The reading of a run of ASCII digits, without spaces ("" for an empty run).
  static std::string hiragana(std::string_view digits);

  // Readings of digit lists of the sizes their names say; words are separated by single spaces.
  static std::string convert(std::string_view digits);
  static std::string one(char digit);
  static std::string two(std::string_view digits);
  static std::string three(std::string_view digits);
  static std::string four(std::string_view digits, bool standalone);
  static std::string longNumber(std::string_view digits);  // 5 to 9 digits
};

}  // namespace vocastrand::frontend
