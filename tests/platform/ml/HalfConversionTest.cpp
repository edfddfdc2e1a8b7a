#include "platform/ml/HalfConversion.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "platform/ml/Half.hpp"

namespace platform::ml {
namespace {

// Every conversion must equal the scalar reference bit for bit, for any length (vector body and
// tail) and any value: normal, subnormal, rounding ties, overflow, infinities and NaNs (widened
// NaNs only need to stay NaNs: the CPU quiets signalling ones).
TEST(HalfConversionTest, WholeArraysMatchTheScalarConversionsBitForBit) {
  std::mt19937 random(7);
  std::vector<float> floats;
  for (float special : {0.0f, -0.0f, 1.0f, 0.1f, 65504.0f, 65520.0f, 65519.99f, 1e-8f, 5.96e-8f, 2.98e-8f, 6.1e-5f,
                        INFINITY, -INFINITY, std::nanf(""), -std::nanf("1"), 1.00048828125f, 1.00146484375f}) {
    floats.push_back(special);
  }
  while (floats.size() < 100003) {
    std::uint32_t bits = random();
    float value;
    std::memcpy(&value, &bits, sizeof value);
    floats.push_back(value);
  }
  for (std::size_t length : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{8}, std::size_t{9},
                             floats.size()}) {
    std::vector<std::uint16_t> halves(length);
    convertFloatsToHalves(floats.data(), halves.data(), length);
    for (std::size_t i = 0; i < length; ++i) ASSERT_EQ(halves[i], floatToHalf(floats[i])) << floats[i];
  }

  std::vector<std::uint16_t> everyHalf(65536 + 5);
  for (std::size_t i = 0; i < everyHalf.size(); ++i) everyHalf[i] = static_cast<std::uint16_t>(i);
  std::vector<float> widened(everyHalf.size());
  convertHalvesToFloats(everyHalf.data(), widened.data(), everyHalf.size());
  for (std::size_t i = 0; i < everyHalf.size(); ++i) {
    const float expected = halfToFloat(everyHalf[i]);
    if (std::isnan(expected)) {
      ASSERT_TRUE(std::isnan(widened[i])) << i;  // a signalling NaN may come back quiet
      continue;
    }
    std::uint32_t a, b;
    std::memcpy(&a, &widened[i], 4);
    std::memcpy(&b, &expected, 4);
    ASSERT_EQ(a, b) << i;
  }
}

}  // namespace
}  // namespace platform::ml
