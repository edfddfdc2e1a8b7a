// Where the features lie in a [1, a, b] model array that carries one vector per time step along
// the other axis, and the 32-bit limit of the strided copies' counts and strides.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace vocastrand::asr {

struct FeatureAxes {
  std::size_t hidden;
  std::size_t time;
};

// The axis (1 or 2) whose size is `width`, trying `firstChoice` first; nothing when neither is.
inline std::optional<FeatureAxes> featureAxes(const std::vector<std::int64_t>& shape, std::int64_t width,
                                              std::size_t firstChoice) {
  const std::size_t other = firstChoice == 1 ? 2 : 1;
  if (shape[firstChoice] == width) return FeatureAxes{firstChoice, other};
  if (shape[other] == width) return FeatureAxes{other, firstChoice};
  return std::nullopt;
}

inline bool fitsInt32(std::int64_t value) {
  return value >= std::numeric_limits<std::int32_t>::min() && value <= std::numeric_limits<std::int32_t>::max();
}

}  // namespace vocastrand::asr
