#pragma once
// Model-array plumbing of the offline diarizer: rows of float32 arrays whose innermost axis is
// contiguous but whose outer strides may be padded (the aligned arrays of ANEMemoryOptimizer pad
// each row to a multiple of 16 elements), batch predictions, and the "[Profiling] " lines the
// extraction stages write to standard error.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/ml/MLModel.hpp"
#include "speech/foundation/AppLogger.hpp"

namespace vocastrand::diarization {

// The first float of index `row` along the first axis of a float32 array (its storage follows
// through the first axis's stride). Throws platform::ml::MLModelError (featureType) for another
// element type.
float* firstAxisRow(const platform::ml::MLMultiArray& array, std::int64_t row);

// Writes `values` into the leading elements of a float32 array in row-major order, through its
// strides (padding between rows is skipped, never written). At most count() values are written.
void copyLeading(platform::ml::MLMultiArray& array, std::span<const float> values);

// The array itself when it is dense float32, else a dense float32 copy of its values (converted
// element by element in row-major order).
std::shared_ptr<platform::ml::MLMultiArray> denseFloat32(const std::shared_ptr<platform::ml::MLMultiArray>& array);
// Every value of the array as 32-bit floats in row-major order.
std::vector<float> floatValues(const std::shared_ptr<platform::ml::MLMultiArray>& array);

// One prediction per input, in order: the platform's stand-in for a batch prediction. Errors pass
// through unchanged.
std::vector<platform::ml::MLDictionaryFeatureProvider> predictBatch(
    const platform::ml::MLModel& model, const std::vector<std::shared_ptr<platform::ml::MLFeatureProvider>>& inputs);

// Writes "[Profiling] " + message + "\n" to standard error; when the write fails, logs the warning
// "Failed to write profiling log: <reason>" through `logger`. Never throws.
void emitProfileLog(const std::string& message, const AppLogger& logger);

}  // namespace vocastrand::diarization
