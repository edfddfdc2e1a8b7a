#include "platform/dsp/Blas.hpp"

#include <cblas.h>

#include <algorithm>

namespace platform::dsp {

namespace {
CBLAS_TRANSPOSE cblasTranspose(Transpose t) { return t == Transpose::yes ? CblasTrans : CblasNoTrans; }
blasint dimension(std::size_t value) { return static_cast<blasint>(value); }
}  // namespace

void matrixMultiply(Transpose transposeA, Transpose transposeB, std::size_t m, std::size_t n, std::size_t k,
                    float alpha, const float* a, std::size_t lda, const float* b, std::size_t ldb, float beta,
                    float* c, std::size_t ldc) {
  if (m == 0 || n == 0) return;
  cblas_sgemm(CblasRowMajor, cblasTranspose(transposeA), cblasTranspose(transposeB), dimension(m), dimension(n),
              dimension(k), alpha, a, dimension(std::max<std::size_t>(lda, 1)), b,
              dimension(std::max<std::size_t>(ldb, 1)), beta, c, dimension(std::max<std::size_t>(ldc, 1)));
}

void matrixVectorProduct(std::size_t rows, std::size_t columns, const float* a, const float* x, float* y) {
  if (rows == 0) return;
  cblas_sgemv(CblasRowMajor, CblasNoTrans, dimension(rows), dimension(columns), 1.0f, a,
              dimension(std::max<std::size_t>(columns, 1)), x, 1, 0.0f, y, 1);
}

void setBlasThreadCount(int threads) { openblas_set_num_threads(std::max(threads, 1)); }

int blasThreadCount() { return openblas_get_num_threads(); }

}  // namespace platform::dsp
