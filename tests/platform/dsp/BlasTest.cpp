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

TEST(BlasTest, DoublePrecisionProducts) {
  // C = A * B^T with A and B 2x3 (beta 0 ignores what C held), then 2 * A^T * B + 0.5 * D.
  const std::vector<double> a = {1, 2, 3, 4, 5, 6};
  const std::vector<double> b = {0.5, -1, 2, 1, 3, -2};
  std::vector<double> c(4, 7.0);
  platform::dsp::matrixMultiply(Transpose::no, Transpose::yes, 2, 2, 3, 1.0, a.data(), 3, b.data(), 3, 0.0,
                                c.data(), 2);
  EXPECT_EQ(c, (std::vector<double>{4.5, 1, 9, 7}));
  std::vector<double> d(9, 1.0);
  platform::dsp::matrixMultiply(Transpose::yes, Transpose::no, 3, 3, 2, 2.0, a.data(), 3, b.data(), 3, 0.5,
                                d.data(), 3);
  // A^T B: row i, column j = a[0][i] b[0][j] + a[1][i] b[1][j].
  for (std::size_t i = 0; i < 3; ++i) {
    for (std::size_t j = 0; j < 3; ++j) {
      EXPECT_DOUBLE_EQ(d[i * 3 + j], 2.0 * (a[i] * b[j] + a[3 + i] * b[3 + j]) + 0.5) << i << "," << j;
    }
  }

  // y = A x and y = A^T x for the 2x3 matrix A.
  std::vector<double> y(2, 99.0);
  const std::vector<double> x3 = {1, 0, -1};
  platform::dsp::matrixVectorProduct(Transpose::no, 2, 3, a.data(), x3.data(), y.data());
  EXPECT_EQ(y, (std::vector<double>{-2, -2}));
  std::vector<double> z(3, 99.0);
  const std::vector<double> x2 = {1, 10};
  platform::dsp::matrixVectorProduct(Transpose::yes, 2, 3, a.data(), x2.data(), z.data());
  EXPECT_EQ(z, (std::vector<double>{41, 52, 63}));
  // No rows: the column sums of nothing are zeros.
  platform::dsp::matrixVectorProduct(Transpose::yes, 0, 3, a.data(), x2.data(), z.data());
  EXPECT_EQ(z, (std::vector<double>{0, 0, 0}));
}

TEST(BlasTest, ScaledAdd) {
  std::vector<float> yf = {1, 2, 3};
  const std::vector<float> xf = {10, 20, 30};
  platform::dsp::scaledAdd(3, 0.5F, xf.data(), yf.data());
  EXPECT_EQ(yf, (std::vector<float>{6, 12, 18}));
  std::vector<double> yd = {1, 2};
  const std::vector<double> xd = {-4, 8};
  platform::dsp::scaledAdd(2, 0.25, xd.data(), yd.data());
  EXPECT_EQ(yd, (std::vector<double>{0, 4}));
  platform::dsp::scaledAdd(0, 1.0, xd.data(), yd.data());
  EXPECT_EQ(yd, (std::vector<double>{0, 4}));
}

TEST(BlasTest, ThreadCountCanBeSet) {
  const int before = platform::dsp::blasThreadCount();
  platform::dsp::setBlasThreadCount(1);
  EXPECT_EQ(platform::dsp::blasThreadCount(), 1);
  platform::dsp::setBlasThreadCount(before);
  EXPECT_EQ(platform::dsp::blasThreadCount(), before);
}

}  // namespace
