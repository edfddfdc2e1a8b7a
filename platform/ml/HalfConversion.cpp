/*
 * Converts whole arrays in two stages: a vector loop takes as many full groups of eight as fit,
 * then a scalar loop finishes from the index where the vector loop stopped. When the CPU check
 * fails, that index is 0 and the scalar loop does everything.
 */
#include "platform/ml/HalfConversion.hpp"

#include <cpuid.h>
#include <immintrin.h>

#include "platform/ml/Half.hpp"

namespace platform::ml {
namespace {

// AVX and F16C, with the system saving the AVX registers (asked of the CPU directly: not every
// compiler knows "f16c" as a feature name).
bool cpuConvertsHalves() noexcept {
  // A function-local static, so the CPU is queried once, with thread-safe initialisation, and
  // later calls only read the result.
  static const bool supported = [] {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
    // OSXSAVE has to be confirmed before xgetbv runs, because that instruction faults when the
    // system has not enabled it.
    if (!(ecx & bit_OSXSAVE) || !(ecx & bit_AVX) || !(ecx & bit_F16C)) return false;
    unsigned low = 0, high = 0;
    __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return (low & 0x6) == 0x6;  // XMM and YMM state enabled
  }();
  return supported;
}

// The target attribute allows these instructions in this function alone, so it may be called only
// after cpuConvertsHalves() returned true.
__attribute__((target("avx,f16c"))) std::size_t narrowEights(const float* source, std::uint16_t* destination,
                                                              std::size_t count) noexcept {
  std::size_t i = 0;
  // With count 20 the groups start at 0 and 8, and 16 is returned; the caller converts elements 16
  // to 19.
  for (; i + 8 <= count; i += 8) {
    const __m256 values = _mm256_loadu_ps(source + i);
    // The rounding mode is fixed in the instruction, so the thread's current floating-point
    // rounding mode has no influence.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + i), _mm256_cvtps_ph(values, _MM_FROUND_TO_NEAREST_INT));
  }
  return i;
}

__attribute__((target("avx,f16c"))) std::size_t widenEights(const std::uint16_t* source, float* destination,
                                                             std::size_t count) noexcept {
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m128i halves = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i));
    _mm256_storeu_ps(destination + i, _mm256_cvtph_ps(halves));
  }
  return i;
}

}  // namespace

void convertFloatsToHalves(const float* source, std::uint16_t* destination, std::size_t count) noexcept {
  std::size_t i = cpuConvertsHalves() ? narrowEights(source, destination, count) : 0;
  for (; i < count; ++i) destination[i] = floatToHalf(source[i]);
}

void convertHalvesToFloats(const std::uint16_t* source, float* destination, std::size_t count) noexcept {
  std::size_t i = cpuConvertsHalves() ? widenEights(source, destination, count) : 0;
  for (; i < count; ++i) destination[i] = halfToFloat(source[i]);
}

}  // namespace platform::ml
