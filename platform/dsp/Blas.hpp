#pragma once
// Matrix products through CBLAS (OpenBLAS), in single and double precision. Matrices are
// row-major with an explicit leading dimension (the distance between the starts of two rows), so
// sub-blocks of larger arrays can be used in place.

#include <cstddef>

namespace platform::dsp {

enum class Transpose { no, yes };

// C = alpha * op(A) * op(B) + beta * C, with op(A) m x k, op(B) k x n and C m x n.
void matrixMultiply(Transpose transposeA, Transpose transposeB, std::size_t m, std::size_t n, std::size_t k,
                    float alpha, const float* a, std::size_t lda, const float* b, std::size_t ldb, float beta,
                    float* c, std::size_t ldc);

// y = A * x for a row-major rows x columns matrix A (leading dimension = columns).
void matrixVectorProduct(std::size_t rows, std::size_t columns, const float* a, const float* x, float* y);

// The same products in double precision.
void matrixMultiply(Transpose transposeA, Transpose transposeB, std::size_t m, std::size_t n, std::size_t k,
                    double alpha, const double* a, std::size_t lda, const double* b, std::size_t ldb, double beta,
                    double* c, std::size_t ldc);
// y = op(A) * x for a row-major rows x columns matrix A (leading dimension = columns): x has
// `columns` values and y `rows` without a transpose, the other way round with one.
void matrixVectorProduct(Transpose transposeA, std::size_t rows, std::size_t columns, const double* a,
                         const double* x, double* y);

// y = alpha * x + y over `count` values.
void scaledAdd(std::size_t count, float alpha, const float* x, float* y);
void scaledAdd(std::size_t count, double alpha, const double* x, double* y);

// How many threads OpenBLAS may use for one product (process-wide); 1 keeps every product on the
// calling thread.
void setBlasThreadCount(int threads);
int blasThreadCount();

}  // namespace platform::dsp
