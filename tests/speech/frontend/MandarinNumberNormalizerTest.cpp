/*
 * Pins the Chinese readings of written numbers, from whole sentences down to single helpers. The
 * sentence tests hand their rows to one shared loop, which runs the normalizer and compares the
 * entire output, so the text around a number is checked along with it. The integer test also calls
 * the cardinal helper directly with values, and the last test gives bare strings to the decimal
 * and digit helpers.
 */
#include "speech/frontend/TTS/RivaruAne/G2P/Mandarin/MandarinNumberNormalizer.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace {

using vocastrand::frontend::MandarinNumberNormalizer;

struct Row {
  const char* input;
  const char* reading;
};

void expectReadings(std::initializer_list<Row> rows) {
  // Every row fails at this one line, so the input is streamed to tell rows apart; EXPECT lets the
  // rest run after a mismatch.
  for (const Row& row : rows) EXPECT_EQ(MandarinNumberNormalizer::normalize(row.input), row.reading) << row.input;
}

TEST(MandarinNumberNormalizerTest, Dates) {
  expectReadings({
      {"2024年3月5日", "二零二四年三月五日"},
      {"2024年3月5号", "二零二四年三月五日"},
      {"2024年12月", "二零二四年十二月"},
      {"2024-03-05", "二零二四年三月五日"},
      {"2024/3/5", "二零二四年三月五日"},
      {"2024年", "二零二四年"},
      {"我2024年3月5日出发", "我二零二四年三月五日出发"},
      // No word boundary after the day (an ideograph follows): read as plain integers.
      {"2024-03-05出发", "二千零二十四-三-五出发"},
      // Full-width digits: the year is read digit by digit, leftovers stay as written.
      {"２０２４年", "二零二四年"},
      {"第５名", "第５名"},
  });
}

TEST(MandarinNumberNormalizerTest, Times) {
  expectReadings({
      {"10:30:00", "十点三十分零秒"},
      {"9:05", "九点五分"},
      {"会议在14:30开始", "会议在十四点三十分开始"},
      {"23:59:59", "二十三点五十九分五十九秒"},
  });
}

// The spoken order differs from the written one: a currency sign becomes a unit after the amount,
// while 百分之 and the denominator go first, so 3/4 is 四分之三.
TEST(MandarinNumberNormalizerTest, MoneyPercentagesFractionsAndDecimals) {
  expectReadings({
      {"¥3.50", "三点五元"},
      {"￥3.50", "三点五元"},
      {"$12", "十二美元"},
      {"€5", "五欧元"},
      {"£7.25", "七点二五英镑"},
      {"50%", "百分之五十"},
      {"12.5%", "百分之十二点五"},
      {"3/4", "四分之三"},
      {"1/10", "十分之一"},
      {"3.14", "三点一四"},
      {"1.50", "一点五"},
      {"2.0", "二"},
      {"3.05", "三点零五"},
      {"0.5", "零点五"},
  });
}

TEST(MandarinNumberNormalizerTest, Integers) {
  expectReadings({
      {"100", "一百"},
      {"13812345678", "一百三十八亿一千二百三十四万五千六百七十八"},
      {"10015", "一万零一十五"},
      {"15", "十五"},
      // A minus sign before a number is read; one between numbers or after a letter is not.
      {"-5", "负五"},
      {"温度是-3.5度", "温度是负三点五度"},
      {"\u22127", "负七"},
      {"10-20", "十-二十"},
      {"A-5", "A-五"},
      {"12345678901234567", "一二三四五六七八九零一二三四五六七"},  // 17 digits: one by one
      {"12345678901234567890", "一二三四五六七八九零一二三四五六七八九零"},  // beyond 64 bits too
      {"-99999999999999999999", "负九九九九九九九九九九九九九九九九九九九九"},
      {"没有数字", "没有数字"},
  });
  struct Cardinal {
    std::int64_t value;
    const char* reading;
  };
  // Digits are grouped by four: 10001000 is 1000|1000 and needs no 零, but 10000100 is 1000|0100,
  // whose low group starts with a zero and reads 零一百.
  const Cardinal cardinals[] = {
      {0, "零"},           {10, "十"},         {110, "一百一十"},        {205, "二百零五"},
      {1001, "一千零一"},  {1010, "一千零一十"}, {100000001, "一亿零一"}, {10001000, "一千万一千"},
      {10000100, "一千万零一百"}, {100010, "十万零一十"}, {1000000000000, "一兆"}, {-12, "负十二"},
      {9999999999999999, "九千九百九十九兆九千九百九十九亿九千九百九十九万九千九百九十九"},
      {std::numeric_limits<std::int64_t>::min(), "负九二二三三七二零三六八五四七七五八零八"},
  };
  for (const Cardinal& c : cardinals) EXPECT_EQ(MandarinNumberNormalizer::cardinal(c.value), c.reading) << c.value;
}

TEST(MandarinNumberNormalizerTest, DecimalAndDigitStringHelpers) {
  EXPECT_EQ(MandarinNumberNormalizer::decimal("42"), "四十二");
  EXPECT_EQ(MandarinNumberNormalizer::decimal("3.000"), "三");
  // A missing integer part adds no 零, unlike "0.5" in a sentence.
  EXPECT_EQ(MandarinNumberNormalizer::decimal(".5"), "点五");
  EXPECT_EQ(MandarinNumberNormalizer::digitString("2024"), "二零二四");
  EXPECT_EQ(MandarinNumberNormalizer::digitString("-1.5"), "负一点五");
  // The circled ① and the full-width ２ both count as digits, and the x is dropped.
  EXPECT_EQ(MandarinNumberNormalizer::digitString("①x２"), "一二");
}

}  // namespace
