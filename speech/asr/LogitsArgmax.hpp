// The best token of every frame of a (batch, frame, token) score array, for recognizers that emit
// one row of scores per audio frame.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/ml/MLMultiArray.hpp"

namespace vocastrand::asr::LogitsArgmax {

// One index per frame for the first `frames` frames: V = shape[2] scores starting at element
// f × strides[1] of the first batch entry (so padded rows read correctly); the first of equal
// maxima wins and a NaN never wins (platform::dsp::maximumIndex). float32 is read in place; any
// other element type is read as float16, converted once for the whole frame range. The array must
// have at least three dimensions and 0 <= frames <= shape[1].
std::vector<std::int64_t> argmaxPerFrame(const platform::ml::MLMultiArray& logits, std::int64_t frames);

}  // namespace vocastrand::asr::LogitsArgmax
