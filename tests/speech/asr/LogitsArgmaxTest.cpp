// Per-frame argmax over (batch, frame, token) scores in float32 and float16, with padded rows.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/ml/Half.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "speech/asr/LogitsArgmax.hpp"

namespace {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using vocastrand::asr::LogitsArgmax::argmaxPerFrame;

// Frames of `rows` laid out with `frameStride` elements per frame (padding filled with a score
// larger than every real one, so reading past a row's end would show).
std::shared_ptr<MLMultiArray> scores(const std::vector<std::vector<float>>& rows, std::int64_t frameStride,
                                     MLMultiArrayDataType type) {
  const auto frames = static_cast<std::int64_t>(rows.size());
  const auto tokens = static_cast<std::int64_t>(rows.front().size());
  auto array = MLMultiArray::make({1, frames, tokens}, type, {frames * frameStride, frameStride, 1});
  for (std::int64_t f = 0; f < frames; ++f) {
    for (std::int64_t k = 0; k < frameStride; ++k) {
      const float value = k < tokens ? rows[static_cast<std::size_t>(f)][static_cast<std::size_t>(k)] : 1000.0F;
      array->setValueAtOffset(f * frameStride + k, value);
    }
  }
  return array;
}

TEST(LogitsArgmax, PicksTheFirstMaximumOfEachFrameInBothPrecisions) {
  const std::vector<std::vector<float>> rows = {{1, 5, 5, 2}, {0.5F, -1, 3, 2.75F}, {-4, -3, -3.5F, -9}, {7, 0, 0, 7}};
  const float nan = std::nanf("");
  for (const auto type : {MLMultiArrayDataType::float32, MLMultiArrayDataType::float16}) {
    for (const std::int64_t stride : {4, 7}) {
      const auto array = scores(rows, stride, type);
      EXPECT_EQ(argmaxPerFrame(*array, 4), (std::vector<std::int64_t>{1, 2, 1, 0})) << stride;
      EXPECT_EQ(argmaxPerFrame(*array, 2), (std::vector<std::int64_t>{1, 2})) << stride;
      EXPECT_TRUE(argmaxPerFrame(*array, 0).empty());
    }
    EXPECT_EQ(argmaxPerFrame(*scores({{nan, 1, 2}, {nan, nan, nan}}, 3, type), 2), (std::vector<std::int64_t>{2, 0}));
  }
}

}  // namespace
