#include "speech/frontend/TTS/RivaruAne/G2P/Japanese/JapaneseCutlet.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "speech/frontend/TTS/RivaruAne/G2P/Japanese/JapaneseNumberReader.hpp"

namespace {

using vocastrand::frontend::JapaneseCutlet;
using vocastrand::frontend::JapaneseNumberReader;

TEST(JapaneseNumberReaderTest, DigitRunsReadInHiragana) {
  const std::pair<const char*, const char*> cases[] = {
      {"0", "ゼロ"},
      {"007", "なな"},
      {"10", "じゅう"},
      {"11", "じゅういち"},
      {"20", "にじゅう"},
      {"105", "ひゃくご"},
      {"300", "さんびゃく"},
      {"1000", "せん"},
      {"1010", "せんじゅう"},
      {"2024", "にせんにじゅうよん"},
      {"10000", "いちまん"},
      {"11000", "いちまんいっせん"},
      {"12345678", "いっせんにひゃくさんじゅうよんまんごせんろっぴゃくななじゅうはち"},
      {"100000000", "いちおく"},
      {"1234567890", "いちにさんよんごろくななはちきゅうゼロ"},
      {"", ""},
      {"8800", "はっせんはっぴゃく"},
      {"3600", "さんぜんろっぴゃく"},
      {"200000005", "におくご"},
      {"120030000", "いちおくにせんさんまん"},
  };
  for (const auto& [digits, reading] : cases) EXPECT_EQ(JapaneseNumberReader::hiragana(digits), reading) << digits;
  // The word-level readings keep their spaces.
  EXPECT_EQ(JapaneseNumberReader::convert("2024"), "に せん に じゅう よん");
  EXPECT_EQ(JapaneseNumberReader::four("1000", false), "いっせん");
}

// Numbers written in kanji or cut into ASCII runs by the dictionary: the digits of the number they
// write, or nothing where they are not one number read as a whole.
TEST(JapaneseNumberReaderTest, KanjiNumeralsGiveTheDigitsOfTheirNumber) {
  using Pieces = std::vector<std::string_view>;
  const std::pair<Pieces, std::optional<std::string>> cases[] = {
      {{"三", "百"}, "300"},
      {{"六", "百"}, "600"},
      {{"三", "千"}, "3000"},
      {{"二", "千", "二", "十", "四"}, "2024"},
      {{"千", "二", "百", "三", "十", "四", "万", "五", "千", "六", "百", "七", "十", "八"}, "12345678"},
      {{"一", "万", "一", "千"}, "11000"},
      {{"百", "万"}, "1000000"},
      {{"一", "億", "二", "千", "万"}, "120000000"},
      {{"1500", "万"}, "15000000"},
      {{"2", "万", "3000"}, "23000"},
      {{"3", "千", "500"}, "3500"},
      {{"十"}, "10"},
      {{"007"}, "007"},                            // one ASCII run: as written
      {{"12345678901"}, "12345678901"},
      {{"三"}, std::nullopt},                      // kanji digits without a unit
      {{"二", "〇", "二", "四"}, std::nullopt},
      {{"一", "四"}, std::nullopt},
      {{"万"}, std::nullopt},                      // a unit without its number
      {{"〇", "十"}, std::nullopt},
      {{"十", "百"}, std::nullopt},                // units out of order
      {{"万", "億"}, std::nullopt},
      {{"3", "千", "5000"}, std::nullopt},         // a number too large for the place after its unit
      {{"15", "百"}, std::nullopt},
      {{"3", "4"}, std::nullopt},
      {{"十", "億"}, std::nullopt},                // 10^9 and above: spelled by the reader, kept as words
      {{"一", "兆"}, std::nullopt},
      {{"三", "個"}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& [pieces, digits] : cases) {
    std::string shown;
    for (std::string_view piece : pieces) shown += piece;
    EXPECT_EQ(JapaneseNumberReader::numeralDigits(pieces), digits) << shown;
  }
  EXPECT_TRUE(JapaneseNumberReader::isKanjiNumeral("〇"));
  EXPECT_TRUE(JapaneseNumberReader::isKanjiNumeral("兆"));
  EXPECT_FALSE(JapaneseNumberReader::isKanjiNumeral("零"));
  EXPECT_FALSE(JapaneseNumberReader::isKanjiNumeral("三百"));
  EXPECT_TRUE(JapaneseNumberReader::isAsciiDigits("0123"));
  EXPECT_FALSE(JapaneseNumberReader::isAsciiDigits("１２"));
  EXPECT_FALSE(JapaneseNumberReader::isAsciiDigits(""));
}

// Digits stay digits (the dictionary reads them as numbers); a wave dash before a number is から.
TEST(JapaneseCutletTest, NormalizeReadsRangesAndWidensSmallKanaAndDigits) {
  const std::pair<const char*, const char*> cases[] = {
      {"3〜5", "3から5"},
      {"3～5", "3から5"},
      {"三〜五人", "三から五人"},              // kanji numerals count as numbers
      {"1,000", "1,000"},
      {"２０２４年", "2024年"},                // full-width digits fold to ASCII
      {"ㇰㇱㇿ", "クシロ"},
      {"〜です", "〜です"},                  // no number after the wave dash
      {"ｶﾞｷﾞ", "ガギ"},
      {"ABC１", "ABC1"},
  };
  for (const auto& [text, normalized] : cases) EXPECT_EQ(JapaneseCutlet::normalize(text), normalized) << text;
}

TEST(JapaneseCutletTest, HalfWidthFoldingChangesOnlyHalfWidthKanaAndTildesBeforeDigits) {
  const std::pair<const char*, const char*> cases[] = {
      {"ｶﾞｲﾄﾞﾌﾞｯｸ", "ガイドブック"},  // voiced marks compose with their letters
      {"ﾊﾟﾝ｡", "パン。"},
      {"10～20", "10〜20"},
      {"10～２０", "10〜２０"},            // full-width digits count as digits, and stay
      {"～です", "～です"},
      {"です～", "です～"},
      {"カタカナ ＡＢＣ １２ ﾃｽﾄ", "カタカナ ＡＢＣ １２ テスト"},
      {"", ""},
  };
  for (const auto& [text, folded] : cases) EXPECT_EQ(JapaneseCutlet::foldingHalfWidthForms(text), folded) << text;
  EXPECT_TRUE(JapaneseCutlet::isDecimalDigit("7"));
  EXPECT_TRUE(JapaneseCutlet::isDecimalDigit("７"));
  EXPECT_TRUE(JapaneseCutlet::isDecimalDigit("٣"));
  EXPECT_FALSE(JapaneseCutlet::isDecimalDigit("七"));
  EXPECT_FALSE(JapaneseCutlet::isDecimalDigit("12"));
  EXPECT_FALSE(JapaneseCutlet::isDecimalDigit(""));
}

}  // namespace
