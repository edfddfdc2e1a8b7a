/*
 * Finds the best-scoring token of each frame with one picking routine that works on floats, run
 * either on the array's own data or on a widened copy of its half-precision elements.
 */
#include "speech/asr/LogitsArgmax.hpp"

#include "platform/dsp/VectorMath.hpp"
#include "platform/ml/HalfConversion.hpp"

namespace vocastrand::asr::LogitsArgmax {

std::vector<std::int64_t> argmaxPerFrame(const platform::ml::MLMultiArray& logits, std::int64_t frames) {
  const std::int64_t tokens = logits.shape()[2];
  const std::int64_t frameStride = logits.strides()[1];
  std::vector<std::int64_t> indices;
  if (frames <= 0) return indices;
  indices.reserve(static_cast<std::size_t>(frames));
  const auto pick = [&](const float* scores) {
    for (std::int64_t f = 0; f < frames; ++f) {
      indices.push_back(static_cast<std::int64_t>(
          platform::dsp::maximumIndex(scores + f * frameStride, static_cast<std::size_t>(tokens))));
    }
  };
  if (logits.dataType() == platform::ml::MLMultiArrayDataType::float32) {
    pick(logits.data<float>());
    return indices;
  }
  // Every element the frames span, converted once.
  const auto span = static_cast<std::size_t>((frames - 1) * frameStride + tokens);
  // The last frame adds only its tokens, not its row padding: 3 frames with stride 1032 and 1024
  // tokens give 2 × 1032 + 1024 = 3088 elements.
  std::vector<float> widened(span);
  platform::ml::convertHalvesToFloats(logits.data<std::uint16_t>(), widened.data(), span);
  pick(widened.data());
  return indices;
}

}  // namespace vocastrand::asr::LogitsArgmax
