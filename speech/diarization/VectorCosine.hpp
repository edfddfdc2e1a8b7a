#pragma once
// The cosine of two vectors of equal length, computed in their own precision; 0 when the lengths
// differ or either vector is all zeros (or the norms are not a number).
#include <cmath>
#include <span>

namespace vocastrand::diarization {

template <class Number>
Number cosineOrZero(std::span<const Number> a, std::span<const Number> b) {
  if (a.size() != b.size()) return 0;
  Number ab = 0, aa = 0, bb = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    ab += a[i] * b[i];
    aa += a[i] * a[i];
    bb += b[i] * b[i];
  }
  const Number denominator = std::sqrt(aa) * std::sqrt(bb);
  if (!(denominator > 0)) return 0;
  return ab / denominator;
}

}  // namespace vocastrand::diarization
