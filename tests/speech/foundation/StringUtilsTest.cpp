/*
 * Checks the two strict number parsers, which accept a text only if the whole of it is a number
 * and otherwise return nullopt. Tables pair each text with its expected result, and a separate
 * test repeats the float cases that a German locale could change. The parsers differ on overflow:
 * a float too large becomes infinity, an integer too large is refused.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "speech/foundation/StringUtils.hpp"
#include "tests/support/ScopedLocale.hpp"

namespace {

using vocastrand::StringUtils::parseDecimalInteger;
using vocastrand::StringUtils::parseFloat;

TEST(StringUtilsTest, FloatsAreWholeCLocaleNumbersWithoutLeadingSpace) {
  const float inf = std::numeric_limits<float>::infinity();
  // 0x1.8p1 is hexadecimal, 1.5 times 2, hence 3. 1e39 lies above the largest float, about 3.4e38,
  // and gives infinity. The explicit length in the last case keeps the NUL as a second character,
  // which must be refused like other trailing text.
  const struct {
    std::string text;
    std::optional<float> value;
  } cases[] = {
      {"1.5", 1.5F},
      {"2", 2.0F},
      {"-0.5", -0.5F},
      {"+0.25", 0.25F},
      {"1e-3", 1e-3F},
      {".5", 0.5F},
      {"0x1.8p1", 3.0F},
      {"inf", inf},
      {"-Infinity", -inf},
      {"1e39", inf},
      {"", std::nullopt},
      {" 1.5", std::nullopt},
      {"\t1.5", std::nullopt},
      {"\n1", std::nullopt},
      {"2.0 ", std::nullopt},
      {"1.5x", std::nullopt},
      {"1,5", std::nullopt},
      {"two", std::nullopt},
      {"-", std::nullopt},
      {std::string("1\0", 2), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseFloat(c.text), c.value);
  }
  // NaN is unequal to itself, so it cannot go through the table's EXPECT_EQ.
  const auto nan = parseFloat("nan");
  ASSERT_TRUE(nan.has_value());
  EXPECT_TRUE(std::isnan(*nan));
}

TEST(StringUtilsTest, FloatsIgnoreTheProcessLocale) {
  testsupport::ScopedLocale german(testsupport::kGermanLocale);
  ASSERT_TRUE(german.applied()) << testsupport::kGermanLocaleHint;
  // German uses a decimal comma, so a parser that followed the locale would get both of these
  // wrong.
  EXPECT_EQ(parseFloat("1.5"), 1.5F);
  EXPECT_EQ(parseFloat("1,5"), std::nullopt);
}

TEST(StringUtilsTest, DecimalIntegersAreWholeSignedNumbersWithinSixtyFourBits) {
  // The limits are tried on both sides: 9223372036854775807 parses, one more does not.
  const struct {
    std::string text;
    std::optional<std::int64_t> value;
  } cases[] = {
      {"0", 0},
      {"8891", 8891},
      {"+9000", 9000},
      {"-5", -5},
      {"-0", 0},
      {"007", 7},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"12345678901234567890", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-5", std::nullopt},
      {"-+5", std::nullopt},
      {"++5", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"1 2", std::nullopt},
      {"12x", std::nullopt},
      {"0x10", std::nullopt},
      {"1e3", std::nullopt},
      {"\xD9\xA5", std::nullopt},  // ARABIC-INDIC DIGIT FIVE is no ASCII digit
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseDecimalInteger(c.text), c.value) << '"' << c.text << '"';
  }
}

}  // namespace
