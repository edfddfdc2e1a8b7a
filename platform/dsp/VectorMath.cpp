#include "platform/dsp/VectorMath.hpp"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

// glibc's vector maths library: the AVX2 variants of sinf, tanhf, expf, logf and atan2f (vector function ABI
// names, eight floats per call).
extern "C" {
__m256d _ZGVdN4v_sin(__m256d);
__m256 _ZGVdN8v_tanhf(__m256);
__m256 _ZGVdN8v_expf(__m256);
__m256 _ZGVdN8v_logf(__m256);
__m256 _ZGVdN8vv_atan2f(__m256, __m256);
}

namespace platform::dsp {
namespace {

bool cpuHasAvx2() noexcept {
  static const bool supported = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return supported;
}

// Loads up to eight floats; the lanes past `count` are zero. Every element, the last ones too,
// goes through the same vector function, so a value gives the same result wherever it stands.
__attribute__((target("avx2,fma"))) __m256 loadLanes(const float* x, std::size_t count) noexcept {
  if (count >= 8) return _mm256_loadu_ps(x);
  float lanes[8] = {};
  std::memcpy(lanes, x, count * sizeof(float));
  return _mm256_loadu_ps(lanes);
}

__attribute__((target("avx2,fma"))) void storeLanes(float* out, __m256 values, std::size_t count) noexcept {
  if (count >= 8) {
    _mm256_storeu_ps(out, values);
    return;
  }
  float lanes[8];
  _mm256_storeu_ps(lanes, values);
  std::memcpy(out, lanes, count * sizeof(float));
}

// Sine arguments up to this magnitude are reduced in the vector lanes; larger ones (and NaN and
// the infinities) go through the C library's sine one by one.
constexpr double kLargestReducedArgument = 0x1p30;

// sin(x) for four floats widened to double: x minus the nearest multiple of 2 pi, with 2 pi as a
// sum of two doubles and each step a fused multiply-add, is within a few units of 1e-16 of the
// exact remainder for |x| up to 2^30, so the double sine of it rounds to the float nearest sin(x)
// (or the one next to it). libmvec's float sine is as accurate, but takes a scalar path per lane
// for arguments beyond a few thousand, which made it over ten times slower there.
__attribute__((target("avx2,fma"))) __m128 sinOfFourFloats(__m128 x) noexcept {
  const __m256d wide = _mm256_cvtps_pd(x);
  const __m256d turns = _mm256_round_pd(_mm256_mul_pd(wide, _mm256_set1_pd(0.15915494309189535)),
                                        _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  __m256d reduced = _mm256_fnmadd_pd(turns, _mm256_set1_pd(6.283185307179586), wide);
  reduced = _mm256_fnmadd_pd(turns, _mm256_set1_pd(2.4492935982947064e-16), reduced);
  return _mm256_cvtpd_ps(_ZGVdN4v_sin(reduced));
}

// One function per operation: the vector calls must be made from code compiled for AVX2.
__attribute__((target("avx2,fma"))) void sinLanes(const float* x, float* out, std::size_t count) noexcept {
  const __m256 largest = _mm256_set1_ps(static_cast<float>(kLargestReducedArgument));
  const __m256 magnitudeMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
  for (std::size_t i = 0; i < count; i += 8) {
    const std::size_t lanes = count - i;
    const __m256 values = loadLanes(x + i, lanes);
    __m256 sines = _mm256_set_m128(sinOfFourFloats(_mm256_extractf128_ps(values, 1)),
                                   sinOfFourFloats(_mm256_castps256_ps128(values)));
    const __m256 outside = _mm256_cmp_ps(_mm256_and_ps(values, magnitudeMask), largest, _CMP_NLE_UQ);
    if (const int mask = _mm256_movemask_ps(outside); mask != 0) {
      float results[8];
      _mm256_storeu_ps(results, sines);
      for (std::size_t lane = 0; lane < 8 && lane < lanes; ++lane) {
        if (mask & (1 << lane)) results[lane] = static_cast<float>(std::sin(static_cast<double>(x[i + lane])));
      }
      sines = _mm256_loadu_ps(results);
    }
    storeLanes(out + i, sines, lanes);
  }
}
__attribute__((target("avx2,fma"))) void expLanes(const float* x, float* out, std::size_t count) noexcept {
  for (std::size_t i = 0; i < count; i += 8) {
    storeLanes(out + i, _ZGVdN8v_expf(loadLanes(x + i, count - i)), count - i);
  }
}

__attribute__((target("avx2,fma"))) void logLanes(const float* x, float* out, std::size_t count) noexcept {
  for (std::size_t i = 0; i < count; i += 8) {
    storeLanes(out + i, _ZGVdN8v_logf(loadLanes(x + i, count - i)), count - i);
  }
}

__attribute__((target("avx2,fma"))) void tanhLanes(const float* x, float* out, std::size_t count) noexcept {
  for (std::size_t i = 0; i < count; i += 8) {
    storeLanes(out + i, _ZGVdN8v_tanhf(loadLanes(x + i, count - i)), count - i);
  }
}
__attribute__((target("avx2,fma"))) void sqrtLanes(const float* x, float* out, std::size_t count) noexcept {
  for (std::size_t i = 0; i < count; i += 8) storeLanes(out + i, _mm256_sqrt_ps(loadLanes(x + i, count - i)), count - i);
}
__attribute__((target("avx2,fma"))) void atan2Lanes(const float* y, const float* x, float* out,
                                                    std::size_t count) noexcept {
  for (std::size_t i = 0; i < count; i += 8) {
    storeLanes(out + i, _ZGVdN8vv_atan2f(loadLanes(y + i, count - i), loadLanes(x + i, count - i)), count - i);
  }
}

}  // namespace

void vectorSin(const float* x, float* out, std::size_t count) noexcept {
  if (cpuHasAvx2()) return sinLanes(x, out, count);
  for (std::size_t i = 0; i < count; ++i) out[i] = std::sin(x[i]);
}

void vectorExp(const float* x, float* out, std::size_t count) noexcept {
  if (cpuHasAvx2()) return expLanes(x, out, count);
  for (std::size_t i = 0; i < count; ++i) out[i] = std::exp(x[i]);
}

void vectorLog(const float* x, float* out, std::size_t count) noexcept {
  if (cpuHasAvx2()) return logLanes(x, out, count);
  for (std::size_t i = 0; i < count; ++i) out[i] = std::log(x[i]);
}

void vectorTanh(const float* x, float* out, std::size_t count) noexcept {
  if (cpuHasAvx2()) return tanhLanes(x, out, count);
  for (std::size_t i = 0; i < count; ++i) out[i] = std::tanh(x[i]);
}

void vectorSqrt(const float* x, float* out, std::size_t count) noexcept {
  if (cpuHasAvx2()) return sqrtLanes(x, out, count);
  for (std::size_t i = 0; i < count; ++i) out[i] = std::sqrt(x[i]);
}

void vectorAtan2(const float* y, const float* x, float* out, std::size_t count) noexcept {
  if (cpuHasAvx2()) return atan2Lanes(y, x, out, count);
  for (std::size_t i = 0; i < count; ++i) out[i] = std::atan2(y[i], x[i]);
}

float rootMeanSquare(const float* values, std::size_t count) noexcept {
  if (count == 0) return 0.0F;
  float sum = 0.0F;
  for (std::size_t i = 0; i < count; ++i) sum += values[i] * values[i];
  return std::sqrt(sum / static_cast<float>(count));
}

std::size_t maximumIndex(const float* values, std::size_t count) noexcept {
  // Blocks of 128 values: the largest of a block in four SSE accumulators (maxps(v, lane) keeps the
  // lane when v is NaN or not larger), and only the first block that raises the best value is
  // searched for its index afterwards.
  constexpr std::size_t block = 128;
  float best = -INFINITY;
  std::size_t bestBlock = count;  // none yet
  std::size_t start = 0;
  for (; start + block <= count; start += block) {
    const float* row = values + start;
    __m128 lane0 = _mm_set1_ps(-INFINITY), lane1 = lane0, lane2 = lane0, lane3 = lane0;
    for (std::size_t j = 0; j < block; j += 16) {
      lane0 = _mm_max_ps(_mm_loadu_ps(row + j), lane0);
      lane1 = _mm_max_ps(_mm_loadu_ps(row + j + 4), lane1);
      lane2 = _mm_max_ps(_mm_loadu_ps(row + j + 8), lane2);
      lane3 = _mm_max_ps(_mm_loadu_ps(row + j + 12), lane3);
    }
    const __m128 both = _mm_max_ps(_mm_max_ps(lane0, lane1), _mm_max_ps(lane2, lane3));
    alignas(16) float four[4];
    _mm_store_ps(four, both);
    const float blockBest = std::max(std::max(four[0], four[1]), std::max(four[2], four[3]));
    if (blockBest > best) {
      best = blockBest;
      bestBlock = start;
    }
  }
  std::size_t chosen = 0;
  if (bestBlock != count) {
    for (std::size_t i = bestBlock; i < bestBlock + block; ++i) {
      if (values[i] == best) {
        chosen = i;
        break;
      }
    }
  }
  for (std::size_t i = start; i < count; ++i) {
    if (values[i] > best) {
      best = values[i];
      chosen = i;
    }
  }
  return chosen;
}

void stridedCopy(const float* source, std::ptrdiff_t sourceStride, float* destination,
                 std::ptrdiff_t destinationStride, std::size_t count) noexcept {
  if (sourceStride == 1 && destinationStride == 1) {
    if (source != destination && count > 0) std::memmove(destination, source, count * sizeof(float));
    return;
  }
  for (std::size_t i = 0; i < count; ++i) {
    const auto k = static_cast<std::ptrdiff_t>(i);
    destination[k * destinationStride] = source[k * sourceStride];
  }
}

namespace {

// Vector `lane` of a block of interleaved vectors, coordinate c.
inline double blockValue(const double* block, std::size_t c, std::size_t lane) noexcept {
  return block[c * kInterleavedLanes + lane];
}

// The distance loop for CPUs without FMA instructions: the C library's exact fma, one pair after
// another.
void blockDistancesPortable(const double* queries, std::size_t queryCount, const double* blocks,
                            std::size_t blockCount, std::size_t dimension, double* out) noexcept {
  const std::size_t vectors = blockCount * kInterleavedLanes;
  for (std::size_t q = 0; q < queryCount; ++q) {
    const double* query = queries + q * dimension;
    for (std::size_t v = 0; v < vectors; ++v) {
      const double* block = blocks + (v / kInterleavedLanes) * kInterleavedLanes * dimension;
      double sum = 0.0;
      for (std::size_t c = 0; c < dimension; ++c) {
        const double difference = query[c] - blockValue(block, c, v % kInterleavedLanes);
        sum = std::fma(difference, difference, sum);
      }
      out[q * vectors + v] = sum;
    }
  }
}

// `Queries` queries against `Blocks` blocks: one register per (query, block) pair holds the four
// lanes' sums, each lane one vector's chain of fused multiply-adds in coordinate order. The chains
// are independent, which keeps the multiply-add units busy although each chain waits for its
// previous step, and each block value loaded serves every query.
template <std::size_t Queries, std::size_t Blocks>
__attribute__((target("avx2,fma"))) inline void blockLanes(const double* queries, const double* blocks,
                                                           std::size_t dimension, double* out,
                                                           std::size_t outStride) noexcept {
  __m256d sums[Queries][Blocks];
  for (auto& row : sums) {
    for (auto& sum : row) sum = _mm256_setzero_pd();
  }
  const std::size_t blockSize = kInterleavedLanes * dimension;
  for (std::size_t c = 0; c < dimension; ++c) {
    __m256d values[Blocks];
    for (std::size_t b = 0; b < Blocks; ++b) values[b] = _mm256_loadu_pd(blocks + b * blockSize + c * kInterleavedLanes);
    for (std::size_t q = 0; q < Queries; ++q) {
      const __m256d query = _mm256_broadcast_sd(queries + q * dimension + c);
      for (std::size_t b = 0; b < Blocks; ++b) {
        const __m256d difference = _mm256_sub_pd(query, values[b]);
        sums[q][b] = _mm256_fmadd_pd(difference, difference, sums[q][b]);
      }
    }
  }
  for (std::size_t q = 0; q < Queries; ++q) {
    for (std::size_t b = 0; b < Blocks; ++b) _mm256_storeu_pd(out + q * outStride + b * kInterleavedLanes, sums[q][b]);
  }
}

// Every block against `Queries` queries, eight (query, block) chains at a time where there are enough.
template <std::size_t Queries>
__attribute__((target("avx2,fma"))) void blocksAgainst(const double* queries, const double* blocks,
                                                       std::size_t blockCount, std::size_t dimension, double* out,
                                                       std::size_t outStride) noexcept {
  constexpr std::size_t wide = 8 / Queries;
  const std::size_t blockSize = kInterleavedLanes * dimension;
  std::size_t b = 0;
  for (; b + wide <= blockCount; b += wide) {
    blockLanes<Queries, wide>(queries, blocks + b * blockSize, dimension, out + b * kInterleavedLanes, outStride);
  }
  for (; b < blockCount; ++b) {
    blockLanes<Queries, 1>(queries, blocks + b * blockSize, dimension, out + b * kInterleavedLanes, outStride);
  }
}

__attribute__((target("avx2,fma"))) void blockDistancesHardware(const double* queries, std::size_t queryCount,
                                                                const double* blocks, std::size_t blockCount,
                                                                std::size_t dimension, double* out) noexcept {
  const std::size_t outStride = blockCount * kInterleavedLanes;
  // Blocks in runs of about 64 KiB (at least eight blocks), which stay in the nearest caches while
  // every query passes over them.
  const std::size_t blockBytes = kInterleavedLanes * std::max<std::size_t>(dimension, 1) * sizeof(double);
  const std::size_t run = std::max<std::size_t>(8, (64 * 1024) / blockBytes);
  for (std::size_t first = 0; first < blockCount; first += run) {
    const std::size_t count = std::min(run, blockCount - first);
    const double* runBlocks = blocks + first * kInterleavedLanes * dimension;
    double* runOut = out + first * kInterleavedLanes;
    std::size_t q = 0;
    for (; q + 4 <= queryCount; q += 4) {
      blocksAgainst<4>(queries + q * dimension, runBlocks, count, dimension, runOut + q * outStride, outStride);
    }
    for (; q + 2 <= queryCount; q += 2) {
      blocksAgainst<2>(queries + q * dimension, runBlocks, count, dimension, runOut + q * outStride, outStride);
    }
    for (; q < queryCount; ++q) {
      blocksAgainst<1>(queries + q * dimension, runBlocks, count, dimension, runOut + q * outStride, outStride);
    }
  }
}

}  // namespace

void squaredDistancesToBlocks(const double* queries, std::size_t queryCount, const double* blocks,
                              std::size_t blockCount, std::size_t dimension, double* out) noexcept {
  static const bool hardware = cpuHasAvx2();
  if (hardware) {
    blockDistancesHardware(queries, queryCount, blocks, blockCount, dimension, out);
  } else {
    blockDistancesPortable(queries, queryCount, blocks, blockCount, dimension, out);
  }
}

}  // namespace platform::dsp
