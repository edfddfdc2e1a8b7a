// The inline logarithm, sine and cosine: for every argument the paired Gaussian source can give
// them (all 2^24 uniforms, and the angles 2 pi times each), and for spread samples of their whole
// ranges, the float nearest the exact value, taken from the x87 extended-precision functions.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>

#include "speech/tts/common/NearestFloatMath.hpp"
#include "speech/tts/common/PairedGaussianSource.hpp"

namespace vocastrand::tts::nearestmath {
namespace {

constexpr int uniformCount = 1 << 24;

float exactLog(float x) { return static_cast<float>(std::log(static_cast<long double>(x))); }
float exactSin(float x) { return static_cast<float>(std::sin(static_cast<long double>(x))); }
float exactCos(float x) { return static_cast<float>(std::cos(static_cast<long double>(x))); }

TEST(NearestFloatMathTest, LogOfEveryUniformIsTheNearestFloat) {
  int wrong = 0;
  for (int d = 0; d < uniformCount; ++d) {
    const float u = static_cast<float>(d + 1) * 0x1.0p-24F;
    const float ours = nearestLog(u);
    if (ours != exactLog(u) && ++wrong <= 5) {
      ADD_FAILURE() << std::hexfloat << u << ": " << ours << " vs " << exactLog(u);
    }
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(nearestLog(1.0F), 0.0F);
  EXPECT_TRUE(std::signbit(nearestLog(std::nextafter(1.0F, 0.0F))));
}

TEST(NearestFloatMathTest, LogOverTheNormalFloatsIsTheNearestFloat) {
  int wrong = 0;
  const auto smallest = std::bit_cast<std::uint32_t>(0x1.0p-126F);
  const auto largest = std::bit_cast<std::uint32_t>(0x1.fffffep127F);
  for (std::uint64_t bits = smallest; bits <= largest; bits += 997) {
    const float x = std::bit_cast<float>(static_cast<std::uint32_t>(bits));
    if (nearestLog(x) != exactLog(x) && ++wrong <= 5) ADD_FAILURE() << std::hexfloat << x;
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(nearestLog(0x1.fffffep127F), exactLog(0x1.fffffep127F));
  EXPECT_EQ(nearestLog(0x1.0p-126F), exactLog(0x1.0p-126F));
}

TEST(NearestFloatMathTest, SineAndCosineOfEveryAngleOfAUniformAreTheNearestFloats) {
  int wrong = 0;
  for (int d = 0; d < uniformCount; ++d) {
    const float theta = static_cast<float>(d + 1) * 0x1.0p-24F * PairedGaussianSource::twoPi;
    float sine = 0;
    float cosine = 0;
    nearestSinCos(theta, sine, cosine);
    if ((sine != exactSin(theta) || cosine != exactCos(theta)) && ++wrong <= 5) {
      ADD_FAILURE() << std::hexfloat << theta << ": " << sine << ", " << cosine << " vs " << exactSin(theta) << ", "
                    << exactCos(theta);
    }
  }
  EXPECT_EQ(wrong, 0);
}

TEST(NearestFloatMathTest, SineAndCosineOverTheirRangeAreTheNearestFloats) {
  int wrong = 0;
  const auto largest = std::bit_cast<std::uint32_t>(PairedGaussianSource::twoPi);
  for (std::uint32_t bits = 0; bits <= largest; bits += 331) {
    const float theta = std::bit_cast<float>(bits);
    float sine = 0;
    float cosine = 0;
    nearestSinCos(theta, sine, cosine);
    if ((sine != exactSin(theta) || cosine != exactCos(theta)) && ++wrong <= 5) ADD_FAILURE() << std::hexfloat << theta;
  }
  EXPECT_EQ(wrong, 0);
  // The ends of the range and the quadrant edges.
  const struct {
    float theta;
    float sine;
    float cosine;
  } cases[] = {{0.0F, 0.0F, 1.0F},
               {PairedGaussianSource::twoPi, exactSin(PairedGaussianSource::twoPi), 1.0F},
               {1.5707964F, 1.0F, exactCos(1.5707964F)},
               {3.1415927F, exactSin(3.1415927F), -1.0F},
               {0x1.0p-140F, 0x1.0p-140F, 1.0F}};
  for (const auto& c : cases) {
    float sine = 2;
    float cosine = 2;
    nearestSinCos(c.theta, sine, cosine);
    EXPECT_EQ(sine, c.sine) << c.theta;
    EXPECT_EQ(cosine, c.cosine) << c.theta;
  }
  // Out of range: wrong values, but read from inside the table (the sanitizer builds check).
  float sine = 0;
  float cosine = 0;
  nearestSinCos(-1.0F, sine, cosine);
  nearestSinCos(1e9F, sine, cosine);
}

}  // namespace
}  // namespace vocastrand::tts::nearestmath
