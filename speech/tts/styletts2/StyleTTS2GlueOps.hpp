#pragma once
// The CPU work between the StyleTTS2 model stages, and the moves of plain value lists into and out
// of multi-dimensional arrays. Pure functions, safe on any thread.
//
// Matrices are row-major lists of floats: [C, N] has C rows of N values, element (c, n) at c*N + n.

#include <cstdint>
#include <utility>
#include <vector>

#include "platform/ml/MLMultiArray.hpp"

namespace vocastrand::tts::styletts2 {

namespace StyleTTS2GlueOps {

// One duration in frames per token from duration logits of shape [1, T, K]: the sum over K of
// sigmoid(x) (floats, added in order, read through the array's strides), rounded half away from
// zero and raised to at least 1. Throws StyleTTS2Error::invalidTensorShape("duration_logits",
// "[1, T, C]", <shape>) for another rank, and ("duration_logits", "finite durations of at most
// <limit> frames", <the token and its sum>) for a sum that is NaN, infinite or above the limit.
std::vector<int> roundDurations(const platform::ml::MLMultiArray& logits);

// The largest duration roundDurations accepts for one token.
inline constexpr int maximumTokenFrames = 1 << 20;

// The [N, F] 0/1 matrix giving token i the columns start_i ... start_i + duration_i - 1; F = the sum
// of the durations. Throws std::invalid_argument for a negative duration.
std::pair<std::vector<float>, std::int64_t> buildAlignmentMatrix(const std::vector<int>& durations);

// features [channels, realN] x alignment [realN, totalFrames] as one single-precision matrix
// product (so a NaN or infinity in the features spreads as the product defines). Throws
// std::invalid_argument when a length does not match its shape.
std::vector<float> matmulAligned(const std::vector<float>& features, std::int64_t channels, std::int64_t realN,
                                 const std::vector<float>& alignment, std::int64_t totalFrames);

// [rows, cols] -> [cols, rows]. Throws std::invalid_argument when the length is not rows * cols.
std::vector<float> transposeLast2D(const std::vector<float>& values, std::int64_t rows, std::int64_t cols);

// Every channel moves one frame later, its first frame repeated and its last dropped. Throws
// std::invalid_argument when the length is not channels * frames, or frames is 0 with channels.
std::vector<float> hifiganShift(const std::vector<float>& values, std::int64_t channels, std::int64_t frames);

struct BlendedStyle {
  std::vector<float> ref128;  // feeds the decoder stages
  std::vector<float> s128;    // feeds the duration and F0 stages
};
// ref128[i] = alpha sPred[i] + (1 - alpha) refS[i]; s128[i] = beta sPred[128 + i] + (1 - beta)
// refS[128 + i], i < 128. Throws StyleTTS2Error::invalidTensorShape("style", "256 values", ...)
// when either input does not hold exactly 256 values.
BlendedStyle blendStyle(const std::vector<float>& sPred256, const std::vector<float>& refS256, float alpha, float beta);

}  // namespace StyleTTS2GlueOps

namespace StyleTTS2MultiArray {

using Shape = std::vector<std::int64_t>;

// A new dense array of `shape` holding `values` in row-major order, copied as one block. Throws
// std::invalid_argument when the count is not the product of the shape (1 for an empty shape),
// and the array runtime's error when the array cannot be made.
platform::ml::MLMultiArrayPtr makeFloat32(const std::vector<float>& values, const Shape& shape);
platform::ml::MLMultiArrayPtr makeInt32(const std::vector<std::int32_t>& values, const Shape& shape);

// Every element in row-major order of the shape, as floats, read through the array's strides
// (float16 widened, double rounded, int32 converted to the nearest float); a dense array is read
// as one linear block.
std::vector<float> extractFloats(const platform::ml::MLMultiArray& array);

inline Shape shape(const platform::ml::MLMultiArray& array) { return array.shape(); }

}  // namespace StyleTTS2MultiArray

}  // namespace vocastrand::tts::styletts2
