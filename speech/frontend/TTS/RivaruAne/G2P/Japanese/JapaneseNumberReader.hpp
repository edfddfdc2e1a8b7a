#pragma once
// Runs of ASCII digits read out in hiragana (Japanese number words: じゅう, ひゃく, せん, まん, おく,
// with the sound changes さんびゃく, ろっぴゃく, はっぴゃく, さんぜん, はっせん and いっせん inside a
// larger number). Runs longer than nine digits are read digit by digit. Pure and total.
//
// Numbers written in kanji (三百, 二千二十四, 1500万) are read the same way: `numeralDigits` gives the
// digits of a written number cut into the pieces a dictionary cuts it into (one kanji numeral or
// one run of ASCII digits each), so that the reader's sound changes apply to them too.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

  // A kanji numeral: a digit 〇 一 二 三 四 五 六 七 八 九 or a unit 十 百 千 万 億 兆 (one character).
  static bool isKanjiNumeral(std::string_view character);
  // A non-empty run of ASCII digits.
  static bool isAsciiDigits(std::string_view text);
  // The ASCII digits of the number that `pieces` (each a kanji numeral or a run of ASCII digits)
  // write together, or nothing when they are not one number the reader reads as a whole:
  //  - one run of ASCII digits alone is returned as written (the reader drops leading zeros and
  //    spells runs of more than nine digits);
  //  - otherwise the pieces must hold a unit and follow the written order (千 before 百 before 十
  //    inside each group of four, 兆 before 億 before 万, one digit or ASCII number before each unit)
  //    and the value must stay below 10^9 (1,000,000,000): 三百 "300", 二千二十四 "2024",
  //    1500万 "15000000", 一万一千 "11000". Kanji digits without a unit (二〇二四, 一四) are digits
  //    spelled one by one, which the dictionary reads already, and give nothing.
  static std::optional<std::string> numeralDigits(const std::vector<std::string_view>& pieces);
};

}  // namespace vocastrand::frontend
