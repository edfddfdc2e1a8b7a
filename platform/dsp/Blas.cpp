/*
 * Forwards dense products and scaled additions to CBLAS, fixing row-major order and unit vector
 * strides here so that callers never pass them. Both general matrix products go through one
 * template, so float and double treat empty sizes and leading dimensions alike. The functions keep
 * no state of their own; the only lasting setting is OpenBLAS's thread count.
 */
#include "platform/dsp/Blas.hpp"

#include <cblas.h>

#include <algorithm>

namespace platform::dsp {

namespace {
CBLAS_TRANSPOSE cblasTranspose(Transpose t) { return t == Transpose::yes ? CblasTrans : CblasNoTrans; }
// Sizes must fit in blasint, which is 32 bits wide unless OpenBLAS was built with 64-bit integers.
blasint dimension(std::size_t value) { return static_cast<blasint>(value); }

// One matrix product in either precision (`gemm` is cblas_sgemm or cblas_dgemm).
template <class Real, class Gemm>
void multiply(Gemm gemm, Transpose transposeA, Transpose transposeB, std::size_t m, std::size_t n, std::size_t k,
              Real alpha, const Real* a, std::size_t lda, const Real* b, std::size_t ldb, Real beta, Real* c,
              std::size_t ldc) {
  // Only an empty C is skipped: with k == 0 the call still has work to do, since BLAS then scales
  // C by beta.
  if (m == 0 || n == 0) return;
  // CBLAS rejects a leading dimension of 0 even for an empty matrix, so 0 is raised to 1.
  gemm(CblasRowMajor, cblasTranspose(transposeA), cblasTranspose(transposeB), dimension(m), dimension(n),
       dimension(k), alpha, a, dimension(std::max<std::size_t>(lda, 1)), b, dimension(std::max<std::size_t>(ldb, 1)),
       beta, c, dimension(std::max<std::size_t>(ldc, 1)));
}
}  // namespace

void matrixMultiply(Transpose transposeA, Transpose transposeB, std::size_t m, std::size_t n, std::size_t k,
                    float alpha, const float* a, std::size_t lda, const float* b, std::size_t ldb, float beta,
                    float* c, std::size_t ldc) {
  multiply(cblas_sgemm, transposeA, transposeB, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
}

void matrixVectorProduct(std::size_t rows, std::size_t columns, const float* a, const float* x, float* y) {
  if (rows == 0) return;
  cblas_sgemv(CblasRowMajor, CblasNoTrans, dimension(rows), dimension(columns), 1.0f, a,
              dimension(std::max<std::size_t>(columns, 1)), x, 1, 0.0f, y, 1);
}

void matrixMultiply(Transpose transposeA, Transpose transposeB, std::size_t m, std::size_t n, std::size_t k,
                    double alpha, const double* a, std::size_t lda, const double* b, std::size_t ldb, double beta,
                    double* c, std::size_t ldc) {
  multiply(cblas_dgemm, transposeA, transposeB, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
}

void matrixVectorProduct(Transpose transposeA, std::size_t rows, std::size_t columns, const double* a,
                         const double* x, double* y) {
  // A 3 x 2 matrix gives 3 outputs as it stands and 2 when transposed.
  const std::size_t outputs = transposeA == Transpose::yes ? columns : rows;
  if (outputs == 0) return;
  if (rows == 0 || columns == 0) {
    // BLAS leaves y alone for an empty inner dimension; the product of nothing is zero.
    std::fill(y, y + outputs, 0.0);
    return;
  }
  // Both sizes are at least 1 here, so columns is a valid leading dimension as it is; beta 0
  // overwrites y, whatever it held.
  cblas_dgemv(CblasRowMajor, cblasTranspose(transposeA), dimension(rows), dimension(columns), 1.0, a,
              dimension(columns), x, 1, 0.0, y, 1);
}

void scaledAdd(std::size_t count, float alpha, const float* x, float* y) {
  if (count == 0) return;
  cblas_saxpy(dimension(count), alpha, x, 1, y, 1);
}

void scaledAdd(std::size_t count, double alpha, const double* x, double* y) {
  if (count == 0) return;
  cblas_daxpy(dimension(count), alpha, x, 1, y, 1);
}

// Zero and negative counts become 1.
void setBlasThreadCount(int threads) { openblas_set_num_threads(std::max(threads, 1)); }

int blasThreadCount() { return openblas_get_num_threads(); }

}  // namespace platform::dsp
