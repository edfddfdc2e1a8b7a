/*
 * Allocates the padded result once and fills its left side, middle and right side in turn, each
 * side reading outwards from its edge.
 */
#include "speech/tts/common/ReflectPad.hpp"

#include <algorithm>

namespace vocastrand::tts {

std::vector<float> reflectPad(std::span<const float> signal, std::size_t pad) {
  if (pad == 0) return {signal.begin(), signal.end()};
  const std::size_t n = signal.size();
  if (n == 0) return std::vector<float>(2 * pad, 0.0F);
  std::vector<float> out(n + 2 * pad);
  for (std::size_t k = 1; k <= pad; ++k) out[pad - k] = signal[std::min(k, n - 1)];
  std::copy(signal.begin(), signal.end(), out.begin() + static_cast<std::ptrdiff_t>(pad));
  for (std::size_t m = 0; m < pad; ++m) {
    // Signed arithmetic, since the index drops below zero on a short signal: n = 3, m = 2 gives
    // -1, clamped to 0.
    const std::ptrdiff_t source = static_cast<std::ptrdiff_t>(n) - 2 - static_cast<std::ptrdiff_t>(m);
    out[pad + n + m] = signal[static_cast<std::size_t>(std::max<std::ptrdiff_t>(source, 0))];
  }
  return out;
}

}  // namespace vocastrand::tts
