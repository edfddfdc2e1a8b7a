#include "speech/frontend/TTS/RivaruAne/G2P/Japanese/JapaneseCutlet.hpp"

#include <gtest/gtest.h>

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

TEST(JapaneseCutletTest, NormalizeReadsNumbersRangesAndWidensSmallKana) {
  const std::pair<const char*, const char*> cases[] = {
      {"3〜5", " さんから ご"},
      {"3～5", " さんから ご"},
      {"1,000", " いち, ゼロ"},
      {"２０２４年", " にせんにじゅうよん年"},  // full-width digits fold to ASCII first
      {"ㇰㇱㇿ", "クシロ"},
      {"〜です", "〜です"},                  // no digit after the wave dash
      {"ｶﾞｷﾞ", "ガギ"},
      {"ABC１", "ABC いち"},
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
