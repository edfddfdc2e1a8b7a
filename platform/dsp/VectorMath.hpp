#pragma once
// Element-wise maths over whole float arrays (the vForce / vDSP stand-ins): sine, hyperbolic
// tangent, exponential, natural logarithm, square root and two-argument arctangent. Where the CPU has AVX2 the transcendental
// functions run eight lanes at a time through glibc's vector maths library (libmvec, within a few
// units in the last place of the scalar functions); otherwise element by element through the C
// library. Either way a given machine gives the same result for the same input, whatever the
// optimisation level the caller was built with. `out` may alias the input.
//
// The sine keeps its speed and accuracy for large arguments (phases of long signals, never reduced
// by the caller): they are reduced modulo 2 pi in double precision inside the vector lanes.
#include <cstddef>

namespace platform::dsp {

void vectorSin(const float* x, float* out, std::size_t count) noexcept;
void vectorTanh(const float* x, float* out, std::size_t count) noexcept;
void vectorExp(const float* x, float* out, std::size_t count) noexcept;
// Natural logarithm (NaN below 0, minus infinity at 0).
void vectorLog(const float* x, float* out, std::size_t count) noexcept;
// Correctly rounded (IEEE square root).
void vectorSqrt(const float* x, float* out, std::size_t count) noexcept;
// atan2(y[i], x[i]).
void vectorAtan2(const float* y, const float* x, float* out, std::size_t count) noexcept;

// The index of the largest of `count` values (the vDSP maximum-with-index stand-in, one SIMD pass
// over the values): the first of equal maxima wins and a NaN never wins; 0 when every value is NaN
// or minus infinity, or when `count` is 0.
std::size_t maximumIndex(const float* values, std::size_t count) noexcept;

// The root mean square of `count` values in single precision (the vDSP_rmsqv stand-in): the squares
// summed in float, in index order, divided by the count, then the square root; 0 when `count` is 0.
float rootMeanSquare(const float* values, std::size_t count) noexcept;

// destination[i * destinationStride] = source[i * sourceStride] for i in [0, count): the BLAS
// strided copy with the pointers at element 0 (a negative stride walks toward lower addresses).
// Unit strides copy one block (nothing when both pointers are the same).
void stridedCopy(const float* source, std::ptrdiff_t sourceStride, float* destination,
                 std::ptrdiff_t destinationStride, std::size_t count) noexcept;

// Vectors stored interleaved, four to a block: coordinate c of the vector in lane l of block b is
// at blocks[(b * dimension + c) * kInterleavedLanes + l]. One load then holds coordinate c of four
// vectors.
inline constexpr std::size_t kInterleavedLanes = 4;

// Squared Euclidean distances from each of `queryCount` queries (row-major, `dimension` values
// each) to every vector of `blockCount` interleaved blocks: out[q * blockCount * 4 + v] = sum over
// c of (query q [c] - vector v [c])^2, each sum accumulated from 0 in coordinate order with fused
// multiply-adds. The results are the same on every x86-64 CPU: AVX2 lanes with hardware FMA where
// the CPU has them, one pair at a time with the C library's exact fma otherwise (much slower). With
// AVX2 eight sums run side by side and each block value loaded serves up to four queries, so many
// queries at once cost little more than their arithmetic.
void squaredDistancesToBlocks(const double* queries, std::size_t queryCount, const double* blocks,
                              std::size_t blockCount, std::size_t dimension, double* out) noexcept;

}  // namespace platform::dsp
