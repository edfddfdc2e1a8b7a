#include "platform/dsp/VectorMath.hpp"

#include <immintrin.h>

#include <cmath>
#include <cstring>

// glibc's vector maths library: the AVX2 variants of sinf, tanhf and atan2f (vector function ABI
// names, eight floats per call).
extern "C" {
__m256 _ZGVdN8v_sinf(__m256);
__m256 _ZGVdN8v_tanhf(__m256);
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

// One function per operation: the vector calls must be made from code compiled for AVX2.
__attribute__((target("avx2,fma"))) void sinLanes(const float* x, float* out, std::size_t count) noexcept {
  for (std::size_t i = 0; i < count; i += 8) storeLanes(out + i, _ZGVdN8v_sinf(loadLanes(x + i, count - i)), count - i);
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

}  // namespace platform::dsp
