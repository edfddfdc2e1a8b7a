#pragma once
// Reading model outputs as 32-bit floats, the one way every PocketTTS step does it: a dense float32
// array is copied in one block, a dense float16 array widened in one bulk conversion, anything else
// (padded strides, other data types) read element by element in row-major order.

#include <cstdint>
#include <vector>

#include "platform/ml/MLMultiArray.hpp"

namespace vocastrand::tts::pockettts {

// The first `count` values of `array` in row-major order into `destination`. Throws
// PocketTTSError::processingFailed when the array holds fewer.
void copyFloats(const platform::ml::MLMultiArray& array, float* destination, std::int64_t count);
std::vector<float> readFloats(const platform::ml::MLMultiArray& array, std::int64_t count);

}  // namespace vocastrand::tts::pockettts
