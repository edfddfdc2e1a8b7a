#pragma once
// Reflection padding of a signal for centred short-time analysis.

#include <cstddef>
#include <span>
#include <vector>

namespace vocastrand::tts {

// `signal` extended by `pad` samples on each side by reflection without repeating the edge sample:
// left k (1 ... pad) is signal[min(k, n - 1)], right m (0 ... pad - 1) is signal[max(n - 2 - m, 0)],
// so source indices are clamped into a short signal. Empty input gives 2 * pad zeros.
std::vector<float> reflectPad(std::span<const float> signal, std::size_t pad);

}  // namespace vocastrand::tts
