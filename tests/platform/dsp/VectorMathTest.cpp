#include "platform/dsp/VectorMath.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace platform::dsp {
namespace {

// Each result within a few units in the last place of the long-double value (absolute for results
// near zero), for lengths that exercise whole vectors and a partial last one, also in place.
TEST(VectorMathTest, ElementWiseFunctionsAreAccurateForEveryLength) {
  std::vector<float> x(1003);
  std::vector<float> y(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) {
    x[i] = static_cast<float>(std::sin(i * 0.37) * (i % 7 == 0 ? 5000.0 : 7.0));
    y[i] = static_cast<float>(std::cos(i * 0.11) * 3.0);
  }
  auto close = [](float got, long double expected) {
    const long double tolerance = std::max<long double>(std::fabs(expected) * 8 * 1.2e-7L, 4e-7L);
    return std::fabs(static_cast<long double>(got) - expected) <= tolerance;
  };
  for (std::size_t length : {std::size_t{0}, std::size_t{1}, std::size_t{5}, std::size_t{8}, std::size_t{13},
                             x.size()}) {
    std::vector<float> out(length + 1, 42.0f);
    vectorSin(x.data(), out.data(), length);
    for (std::size_t i = 0; i < length; ++i) EXPECT_TRUE(close(out[i], std::sin(static_cast<long double>(x[i])))) << x[i];
    EXPECT_EQ(out[length], 42.0f) << "nothing written past the end";
    vectorTanh(x.data(), out.data(), length);
    for (std::size_t i = 0; i < length; ++i) EXPECT_TRUE(close(out[i], std::tanh(static_cast<long double>(x[i])))) << x[i];
    vectorAtan2(y.data(), x.data(), out.data(), length);
    for (std::size_t i = 0; i < length; ++i) {
      EXPECT_TRUE(close(out[i], std::atan2(static_cast<long double>(y[i]), static_cast<long double>(x[i])))) << i;
    }
    std::vector<float> squares(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(length));
    for (float& v : squares) v = v * v;
    vectorSqrt(squares.data(), squares.data(), length);  // in place
    for (std::size_t i = 0; i < length; ++i) EXPECT_EQ(squares[i], std::sqrt(x[i] * x[i])) << "sqrt is exact";
  }
  // atan2 on the axes: 0 for a positive real part, pi for a negative one.
  const float zeros[2] = {0.0f, 0.0f};
  const float reals[2] = {2.0f, -2.0f};
  float angles[2];
  vectorAtan2(zeros, reals, angles, 2);
  EXPECT_EQ(angles[0], 0.0f);
  EXPECT_FLOAT_EQ(angles[1], static_cast<float>(M_PI));
}

}  // namespace
}  // namespace platform::dsp
