#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "speech/foundation/StringUtils.hpp"

namespace {

using vocastrand::StringUtils::parseDecimalInteger;

TEST(StringUtilsTest, DecimalIntegersAreWholeSignedNumbersWithinSixtyFourBits) {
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
