#include "platform/dsp/VectorMath.hpp"

#include <gtest/gtest.h>

#include <random>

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
    vectorExp(x.data(), out.data(), length);
    for (std::size_t i = 0; i < length; ++i) {
      if (std::fabs(x[i]) < 80.0f) {
        EXPECT_TRUE(close(out[i], std::exp(static_cast<long double>(x[i])))) << x[i];
      }
    }
    std::vector<float> magnitudes(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(length));
    for (float& v : magnitudes) v = std::fabs(v) * 1e-3f + 1e-30f;
    vectorLog(magnitudes.data(), out.data(), length);
    for (std::size_t i = 0; i < length; ++i) {
      EXPECT_TRUE(close(out[i], std::log(static_cast<long double>(magnitudes[i])))) << magnitudes[i];
    }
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

// Phases of long signals reach 1e5 to 1e6 radians. The sine of such a float is the sine of that
// exact value, within two units in the last place of a result near one; values beyond the vector
// reduction's range, the infinities and NaN take the scalar way; a value's result does not depend
// on its neighbours.
TEST(VectorMathTest, SineOfLargeArgumentsIsTheSineOfTheExactValue) {
  std::vector<float> x;
  for (int i = 0; i < 20000; ++i) {
    const double magnitude = std::pow(10.0, 3.0 + 6.0 * i / 20000.0);  // 1e3 ... 1e9
    x.push_back(static_cast<float>((i % 2 == 0 ? 1 : -1) * magnitude * (1.0 + 1e-4 * (i % 97))));
  }
  for (float value : {1073741824.0f, 1073741952.0f, 1e10f, -3e38f, 5.65e5f, 123456.789f}) x.push_back(value);
  std::vector<float> out(x.size());
  vectorSin(x.data(), out.data(), x.size());
  for (std::size_t i = 0; i < x.size(); ++i) {
    EXPECT_NEAR(out[i], std::sin(static_cast<long double>(x[i])), 1.2e-7L) << x[i];
  }

  const float special[] = {1.5f, INFINITY, 2e6f, NAN, -INFINITY, 1e12f, 3.0f};
  float sines[7];
  vectorSin(special, sines, 7);
  EXPECT_TRUE(std::isnan(sines[1]) && std::isnan(sines[3]) && std::isnan(sines[4]));
  for (std::size_t i : {0u, 2u, 5u, 6u}) EXPECT_NEAR(sines[i], std::sin(static_cast<long double>(special[i])), 1.2e-7L);

  for (std::size_t offset = 0; offset < 9; ++offset) {
    std::vector<float> shifted(offset, 0.25f);
    shifted.push_back(5.65e5f);
    shifted.push_back(4e9f);
    std::vector<float> result(shifted.size());
    vectorSin(shifted.data(), result.data(), shifted.size());
    EXPECT_EQ(result[offset], out[x.size() - 2]) << offset;
  }
}

// The first of equal maxima wins and a NaN never does; nothing to compare gives 0.
TEST(VectorMathTest, MaximumIndexTakesTheFirstLargestValue) {
  const float nan = std::nanf("");
  const float inf = INFINITY;
  struct Case {
    std::vector<float> values;
    std::size_t index;
  };
  for (const Case& c : std::vector<Case>{{{1, 5, 5, 2}, 1},
                                         {{nan, 1, 3, 3}, 2},
                                         {{-inf, -inf}, 0},
                                         {{nan, nan}, 0},
                                         {{-2, -1, inf, nan, inf}, 2},
                                         {{}, 0}}) {
    EXPECT_EQ(maximumIndex(c.values.data(), c.values.size()), c.index);
  }
}

// Long rows (searched block by block) agree with one comparison after another: ties across and
// inside blocks, NaNs anywhere (also first in a block), minus infinity, and a maximum in the tail.
TEST(VectorMathTest, MaximumIndexOfLongRowsEqualsTheSequentialSearch) {
  const auto sequential = [](const std::vector<float>& values) {
    std::size_t chosen = 0;
    float best = -INFINITY;
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (values[i] > best) {
        best = values[i];
        chosen = i;
      }
    }
    return chosen;
  };
  std::mt19937 random(11);
  std::uniform_int_distribution<int> level(-40, 40);
  for (const std::size_t count : {63u, 64u, 65u, 127u, 128u, 129u, 300u, 13088u}) {
    for (int trial = 0; trial < 50; ++trial) {
      std::vector<float> values(count);
      for (float& v : values) v = static_cast<float>(level(random)) / 4.0F;  // many ties
      if (trial % 3 == 0) values[random() % count] = std::nanf("");
      if (trial % 5 == 0) values[(random() % (count / 128 + 1)) * 128 % count] = std::nanf("");
      if (trial % 7 == 0) values[count - 1] = 100.0F;
      if (trial % 11 == 0) std::fill(values.begin(), values.end(), -INFINITY);
      ASSERT_EQ(maximumIndex(values.data(), values.size()), sequential(values)) << count << " / " << trial;
    }
  }
}

// Strides walk from element 0 in either direction; unit strides copy a block.
// Every distance equals the chain of fused multiply-adds in coordinate order, bit for bit, for
// query and block counts on both sides of the groups summed side by side, and for runs of blocks
// longer than one pass of the cache-sized run.
TEST(VectorMathTest, SquaredDistancesToBlocksAreCoordinateOrderFmaChains) {
  for (const std::size_t dimension : {0u, 1u, 2u, 37u, 64u, 2100u}) {
    const std::size_t vectorCount = 80;
    std::vector<std::vector<double>> vectors(vectorCount, std::vector<double>(dimension));
    for (std::size_t r = 0; r < vectors.size(); ++r) {
      for (std::size_t c = 0; c < dimension; ++c) vectors[r][c] = std::sin(0.7 * r + 1.3 * c) * (1.0 + 1e-3 * c);
    }
    for (const std::size_t queryCount : {1u, 2u, 3u, 4u, 5u, 7u}) {
      for (const std::size_t blockCount : {0u, 1u, 2u, 3u, 8u, 9u, 17u}) {
        const std::size_t stored = blockCount * kInterleavedLanes;
        if (queryCount + stored > vectors.size()) continue;
        std::vector<double> queries, blocks(stored * dimension, 0.0);
        for (std::size_t q = 0; q < queryCount; ++q) queries.insert(queries.end(), vectors[q].begin(), vectors[q].end());
        const auto storedVector = [&](std::size_t v) -> const std::vector<double>& { return vectors[queryCount + v]; };
        for (std::size_t v = 0; v < stored; ++v) {
          for (std::size_t c = 0; c < dimension; ++c) {
            blocks[((v / kInterleavedLanes) * dimension + c) * kInterleavedLanes + v % kInterleavedLanes] =
                storedVector(v)[c];
          }
        }
        std::vector<double> out(queryCount * stored, -1.0);
        squaredDistancesToBlocks(queries.data(), queryCount, blocks.data(), blockCount, dimension, out.data());
        for (std::size_t q = 0; q < queryCount; ++q) {
          for (std::size_t v = 0; v < stored; ++v) {
            double expected = 0.0;
            for (std::size_t c = 0; c < dimension; ++c) {
              const double difference = vectors[q][c] - storedVector(v)[c];
              expected = std::fma(difference, difference, expected);
            }
            ASSERT_EQ(out[q * stored + v], expected) << "dimension " << dimension << " queries " << queryCount
                                                     << " blocks " << blockCount << " query " << q << " vector " << v;
          }
        }
      }
    }
  }
}

TEST(VectorMathTest, StridedCopyFollowsBothStrides) {
  const std::vector<float> source{0, 1, 2, 3, 4, 5, 6, 7, 8};
  std::vector<float> destination(6, -1);
  stridedCopy(source.data(), 3, destination.data(), 2, 3);
  EXPECT_EQ(destination, (std::vector<float>{0, -1, 3, -1, 6, -1}));
  stridedCopy(source.data() + 8, -2, destination.data(), 1, 5);
  EXPECT_EQ(destination, (std::vector<float>{8, 6, 4, 2, 0, -1}));
  stridedCopy(source.data() + 1, 1, destination.data() + 5, -1, 4);
  EXPECT_EQ(destination, (std::vector<float>{8, 6, 4, 3, 2, 1}));
  stridedCopy(source.data(), 1, destination.data(), 1, 6);
  EXPECT_EQ(destination, (std::vector<float>{0, 1, 2, 3, 4, 5}));
}

}  // namespace
}  // namespace platform::dsp
