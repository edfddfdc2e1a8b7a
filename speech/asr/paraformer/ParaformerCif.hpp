#pragma once
// Continuous integrate-and-fire (CIF), the step of the Paraformer recognizer that turns encoder
// frames into one embedding per token: frame weights (alphas) are summed until they reach 1.0, and
// the frames seen on the way, each weighted by the part of its alpha that belongs to the token,
// add up to the token's embedding. Pure functions; all arithmetic in 32-bit float.
#include <cstdint>
#include <span>
#include <vector>

namespace vocastrand::asr::paraformer {

// Rows of one width, row-major in one block.
struct FloatRows {
  std::int64_t count = 0;
  std::int64_t width = 0;
  std::vector<float> values;

  const float* row(std::int64_t i) const { return values.data() + i * width; }
  float* row(std::int64_t i) { return values.data() + i * width; }
  std::vector<float> rowVector(std::int64_t i) const { return {row(i), row(i) + width}; }
};

struct CifResult {
  FloatRows embeds;                     // one row per token
  std::vector<std::int64_t> fireFrames;  // the step each token fired at (count = the tail step)
};

namespace ParaformerCif {

// Integrates `count` rows of `width` floats (row i at rows + i × width) with one alpha per row
// (`alphas` holds at least `count`), then a tail step of weight 0.45 over a zero row. At most one
// token fires per step: when the running sum reaches 1.0, the part of the step's weight that
// completes it (weight − (sum − 1)) closes the pending embedding and the rest starts the next one;
// a remainder of 1.0 or more fires in the following step. The embeddings are `width` wide, 512
// when there are no rows.
CifResult integrateAndFireWithFireFrames(const float* rows, std::int64_t count, std::int64_t width,
                                         std::span<const float> alphas);
inline CifResult integrateAndFireWithFireFrames(const FloatRows& rows, std::span<const float> alphas) {
  return integrateAndFireWithFireFrames(rows.values.data(), rows.count, rows.count > 0 ? rows.width : 512, alphas);
}

}  // namespace ParaformerCif

}  // namespace vocastrand::asr::paraformer
