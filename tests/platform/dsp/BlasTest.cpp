#include "platform/dsp/Blas.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using platform::dsp::Transpose;

TEST(BlasTest, MatrixMultiplyHonoursTransposesAndLeadingDimensions) {
  // A is 2x3, B is 3x2, both row-major; C = A*B.
  const std::vector<float> a = {1, 2, 3, 4, 5, 6};
  const std::vector<float> b = {7, 8, 9, 10, 11, 12};
  std::vector<float> c(4, 0.0f);
  platform::dsp::matrixMultiply(Transpose::no, Transpose::no, 2, 2, 3, 1.0f, a.data(), 3, b.data(), 2, 0.0f,
                                c.data(), 2);
  EXPECT_EQ(c, (std::vector<float>{58, 64, 139, 154}));

  // (A*B)^T = B^T * A^T, written with a leading dimension of 3 into a wider array.
  std::vector<float> wide(6, -1.0f);
  platform::dsp::matrixMultiply(Transpose::yes, Transpose::yes, 2, 2, 3, 1.0f, b.data(), 2, a.data(), 3, 0.0f,
                                wide.data(), 3);
  EXPECT_EQ(wide, (std::vector<float>{58, 139, -1, 64, 154, -1}));

  // alpha and beta: C = 2*A*B + 1*C.
  platform::dsp::matrixMultiply(Transpose::no, Transpose::no, 2, 2, 3, 2.0f, a.data(), 3, b.data(), 2, 1.0f,
                                c.data(), 2);
  EXPECT_EQ(c, (std::vector<float>{174, 192, 417, 462}));
}

TEST(BlasTest, MatrixVectorProduct) {
  const std::vector<float> a = {1, 0, 2, 0, 3, 0, -1, 1, 1};
  const std::vector<float> x = {1, 2, 3};
  std::vector<float> y(3, 99.0f);
  platform::dsp::matrixVectorProduct(3, 3, a.data(), x.data(), y.data());
  EXPECT_EQ(y, (std::vector<float>{7, 6, 4}));
}

TEST(BlasTest, ThreadCountCanBeSet) {
  const int before = platform::dsp::blasThreadCount();
  platform::dsp::setBlasThreadCount(1);
  EXPECT_EQ(platform::dsp::blasThreadCount(), 1);
  platform::dsp::setBlasThreadCount(before);
  EXPECT_EQ(platform::dsp::blasThreadCount(), before);
}

}  // namespace
