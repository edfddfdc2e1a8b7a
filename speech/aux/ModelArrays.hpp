#pragma once
// Small conversions between sample lists and model arrays shared by the auxiliary models.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/ml/MLMultiArray.hpp"

namespace vocastrand::aux {

// A float32 [1, N] array of the samples scaled to the 16-bit range (× 32768), the waveform input
// of the preprocessor models.
std::shared_ptr<platform::ml::MLMultiArray> scaledWaveform(std::span<const float> samples);

// `count` floats of an array (its whole element count when negative): straight from dense
// float32 storage, element by element otherwise; missing values stay 0.
std::vector<float> floatsFrom(const platform::ml::MLMultiArray& array, std::int64_t count = -1);

}  // namespace vocastrand::aux
