/*
 * Does the plain array arithmetic around the engine's models. Duration logits become whole frame
 * counts, the counts become a 0/1 alignment matrix, and multiplying per-token features by that
 * matrix stretches them to one column per frame. Separate helpers transpose, delay by one frame
 * and blend style vectors. Matrices are flat row-major vectors whose dimensions travel separately,
 * so lengths are checked before any indexing. Nothing is kept between calls.
 */
#include "speech/tts/styletts2/StyleTTS2GlueOps.hpp"

#include <cmath>
#include <stdexcept>
#include <string>

#include "platform/dsp/Blas.hpp"
#include "speech/foundation/NumberText.hpp"
#include "speech/tts/common/ArrayFloats.hpp"
#include "speech/tts/styletts2/StyleTTS2Constants.hpp"
#include "speech/tts/styletts2/StyleTTS2Error.hpp"

namespace vocastrand::tts::styletts2 {

namespace {

// Compares as signed 64-bit numbers, so a negative product of dimensions is refused instead of
// turning into a huge unsigned length.
void requireLength(std::size_t length, std::int64_t expected, const char* what) {
  if (expected < 0 || static_cast<std::int64_t>(length) != expected) {
    throw std::invalid_argument(std::string(what) + ": " + std::to_string(length) + " values where the shape holds " +
                                std::to_string(expected));
  }
}

}  // namespace

namespace StyleTTS2GlueOps {

// Adds up the sigmoids of a token's bins and rounds the sum to a frame count. The first index
// stays 0 throughout. Three logits of 0 give 3 * 0.5 = 1.5, which std::round takes away from zero
// to 2.
std::vector<int> roundDurations(const platform::ml::MLMultiArray& logits) {
  const auto& shape = logits.shape();
  if (shape.size() != 3) {
    throw StyleTTS2Error::invalidTensorShape("duration_logits", "[1, T, C]", platform::ml::describeShape(shape));
  }
  const std::int64_t tokens = shape[1];
  const std::int64_t bins = shape[2];
  std::vector<int> durations(static_cast<std::size_t>(tokens));
  std::int64_t index[3] = {0, 0, 0};
  for (std::int64_t i = 0; i < tokens; ++i) {
    index[1] = i;
    float sum = 0.0F;
    for (std::int64_t j = 0; j < bins; ++j) {
      index[2] = j;
      const auto x = static_cast<float>(logits.value(std::span<const std::int64_t>(index, 3)));
      sum += 1.0F / (1.0F + std::exp(-x));
    }
    const float rounded = std::round(sum);
    // A NaN sum would pass the > test, and casting NaN or an out-of-range float to int is
    // undefined, so both tests must come before the cast below.
    if (!std::isfinite(sum) || rounded > static_cast<float>(maximumTokenFrames)) {
      throw StyleTTS2Error::invalidTensorShape(
          "duration_logits", "finite durations of at most " + std::to_string(maximumTokenFrames) + " frames",
          "token " + std::to_string(i) + " summing to " + numberText(sum));
    }
    // A sum of 0.3 rounds to 0 and is raised to 1, so no token vanishes from the alignment.
    durations[static_cast<std::size_t>(i)] = std::max(1, static_cast<int>(rounded));
  }
  return durations;
}

// Gives each token a row with ones over its own run of frames, the runs lying end to end.
// Durations {2, 1} give 3 frames and the rows 1 1 0 and 0 0 1. Each column therefore holds exactly
// one 1; a zero duration leaves its row all zeros.
std::pair<std::vector<float>, std::int64_t> buildAlignmentMatrix(const std::vector<int>& durations) {
  std::int64_t totalFrames = 0;
  for (const int d : durations) {
    // A negative count would shrink the total that sizes the matrix and move later runs back over
    // earlier ones.
    if (d < 0) throw std::invalid_argument("alignment: negative duration " + std::to_string(d));
    totalFrames += d;
  }
  std::vector<float> matrix(durations.size() * static_cast<std::size_t>(totalFrames), 0.0F);
  std::int64_t start = 0;
  for (std::size_t i = 0; i < durations.size(); ++i) {
    float* row = matrix.data() + static_cast<std::int64_t>(i) * totalFrames;
    std::fill_n(row + start, durations[i], 1.0F);
    start += durations[i];
  }
  return {std::move(matrix), totalFrames};
}

// Since each column of such an alignment has a single 1, the product repeats each token's features
// for its frames: a channel {5, 7} with durations {2, 1} becomes {5, 5, 7}.
std::vector<float> matmulAligned(const std::vector<float>& features, std::int64_t channels, std::int64_t realN,
                                 const std::vector<float>& alignment, std::int64_t totalFrames) {
  requireLength(features.size(), channels * realN, "aligned features");
  requireLength(alignment.size(), realN * totalFrames, "alignment");
  std::vector<float> out(static_cast<std::size_t>(channels * totalFrames), 0.0F);
  // No channels or no frames ends here, which also keeps the leading dimension n above zero in the
  // call below.
  if (out.empty()) return out;
  const auto m = static_cast<std::size_t>(channels);
  const auto n = static_cast<std::size_t>(totalFrames);
  const auto k = static_cast<std::size_t>(realN);
  // BLAS wants a leading dimension of at least 1 even when there are no tokens, hence the max.
  platform::dsp::matrixMultiply(platform::dsp::Transpose::no, platform::dsp::Transpose::no, m, n, k, 1.0F,
                                features.data(), std::max<std::size_t>(k, 1), alignment.data(), n, 0.0F, out.data(), n);
  return out;
}

// The value at (r, c) lands at (c, r): {1, 2, 3, 4, 5, 6} as 2 by 3 becomes {1, 4, 2, 5, 3, 6}.
std::vector<float> transposeLast2D(const std::vector<float>& values, std::int64_t rows, std::int64_t cols) {
  requireLength(values.size(), rows * cols, "transpose");
  std::vector<float> out(values.size());
  for (std::int64_t r = 0; r < rows; ++r) {
    for (std::int64_t c = 0; c < cols; ++c) out[static_cast<std::size_t>(c * rows + r)] = values[static_cast<std::size_t>(r * cols + c)];
  }
  return out;
}

// Delays each channel by one frame, repeating the first and dropping the last: {1, 2, 3, 4}
// becomes {1, 1, 2, 3}.
std::vector<float> hifiganShift(const std::vector<float>& values, std::int64_t channels, std::int64_t frames) {
  requireLength(values.size(), channels * frames, "frame shift");
  // Zero frames would pass the length check with an empty vector, yet row[0] and in[0] need one.
  if (channels > 0 && frames < 1) throw std::invalid_argument("frame shift: no frame to repeat");
  std::vector<float> out(values.size());
  for (std::int64_t c = 0; c < channels; ++c) {
    const float* in = values.data() + c * frames;
    float* row = out.data() + c * frames;
    row[0] = in[0];
    std::copy(in, in + frames - 1, row + 1);
  }
  return out;
}

// The weights are the sampled style's share: alpha for the first 128 values, beta for the rest.
// With alpha 0.3, a sampled 1 and a reference 2 give 0.3 + 1.4 = 1.7; a weight of 0 keeps the
// finite reference values unchanged.
BlendedStyle blendStyle(const std::vector<float>& sPred256, const std::vector<float>& refS256, float alpha, float beta) {
  constexpr auto dim = static_cast<std::size_t>(StyleTTS2Constants::styleDim);
  constexpr auto half = static_cast<std::size_t>(StyleTTS2Constants::refSplit);
  if (sPred256.size() != dim || refS256.size() != dim) {
    throw StyleTTS2Error::invalidTensorShape("style", "256 values",
                                             std::to_string(sPred256.size()) + " sampled and " +
                                                 std::to_string(refS256.size()) + " reference values");
  }
  BlendedStyle blended{std::vector<float>(half), std::vector<float>(half)};
  const float oneMinusAlpha = 1.0F - alpha;
  const float oneMinusBeta = 1.0F - beta;
  for (std::size_t i = 0; i < half; ++i) {
    const float a = alpha * sPred256[i];
    const float b = oneMinusAlpha * refS256[i];
    blended.ref128[i] = a + b;
    const float c = beta * sPred256[half + i];
    const float d = oneMinusBeta * refS256[half + i];
    blended.s128[i] = c + d;
  }
  return blended;
}

}  // namespace StyleTTS2GlueOps

namespace StyleTTS2MultiArray {

platform::ml::MLMultiArrayPtr makeFloat32(const std::vector<float>& values, const Shape& shape) {
  return denseArray(values, shape);
}

platform::ml::MLMultiArrayPtr makeInt32(const std::vector<std::int32_t>& values, const Shape& shape) {
  return denseArray(values, shape);
}

std::vector<float> extractFloats(const platform::ml::MLMultiArray& array) { return arrayFloats(array); }

}  // namespace StyleTTS2MultiArray

}  // namespace vocastrand::tts::styletts2
