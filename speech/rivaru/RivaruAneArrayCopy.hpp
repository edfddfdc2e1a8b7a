#pragma once
// Copy steps shared by RivaruAneArrays and RivaruAneV3Arrays, which differ only in their contiguity
// test and in what they do with a strided source. Internal to the engine.

#include <cstddef>
#include <vector>

#include "platform/ml/MLMultiArray.hpp"

namespace vocastrand::rivaru::arraycopy {

// Throws std::invalid_argument unless the array holds exactly `count` elements.
void requireCount(const platform::ml::MLMultiArray& array, std::size_t count);
// Copies every element of `source` into `target` (same element count): a raw copy or a whole-array
// float16 <-> float32 conversion when both are contiguous and the types allow, else element by
// element through the strides.
void copyInto(const platform::ml::MLMultiArray& source, platform::ml::MLMultiArray& target, bool bothContiguous);
// Every element in row-major order as floats: a raw copy or a whole-array conversion of contiguous
// float32 / float16 storage, else element by element.
std::vector<float> readFloats(const platform::ml::MLMultiArray& array, bool contiguous);

}  // namespace vocastrand::rivaru::arraycopy
