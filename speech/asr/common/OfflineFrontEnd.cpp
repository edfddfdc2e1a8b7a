/*
 * Prepares the arrays that offline recognizers feed to their models and reads back what the models
 * return. Audio is scaled and run through a preprocessor, whose features are copied row by row
 * into a zero-padded input of fixed length. All matrix reading goes through one strided copy that
 * converts to float32, so callers need not care how the runtime laid the output out. Input arrays
 * can be drawn from a scratch store that reuses them between calls.
 */
#include "speech/asr/common/OfflineFrontEnd.hpp"

#include <cstring>

#include "platform/ml/HalfConversion.hpp"
#include "speech/asr/ASRError.hpp"
#include "speech/foundation/MLModelConfigurationUtils.hpp"

namespace vocastrand::asr::OfflineFrontEnd {

using platform::ml::MLFeatureValue;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using platform::ml::MLMultiArrayPtr;

std::int64_t pickBucket(std::int64_t frames) {
  for (const std::int64_t bucket : buckets) {
    if (bucket >= frames) return bucket;
  }
  // No bucket is long enough, so the result is smaller than `frames`; the caller must cut its rows
  // to it before padding.
  return buckets[std::size(buckets) - 1];
}

namespace {

// A dense float32 array whose elements the caller writes (no zero fill first).
MLMultiArrayPtr unfilledFloats(std::vector<std::int64_t> shape) {
  // Computed in its own statement because the next one moves `shape` away.
  auto strides = platform::ml::denseStrides(shape);
  return MLMultiArray::make(std::move(shape), MLMultiArrayDataType::float32, std::move(strides), false);
}

// With or without a scratch store the contents are undefined, so callers must write all elements.
MLMultiArrayPtr floatsFrom(ScratchArrays* scratch, const std::string& slot, std::vector<std::int64_t> shape) {
  return scratch ? scratch->floats(slot, shape) : unfilledFloats(std::move(shape));
}

// Zeros from row `rows` to the end of a [1, slots, width] array.
void zeroTail(MLMultiArray& array, std::int64_t rows, std::int64_t slots, std::int64_t width) {
  // `rows` must not exceed `slots`: the difference is cast to an unsigned size, and a negative one
  // would become huge. Equal values clear nothing.
  std::memset(array.data<float>() + rows * width, 0, static_cast<std::size_t>((slots - rows) * width) * sizeof(float));
}

}  // namespace

// Hands out the array kept under `slot` when the store is its sole owner and the shape matches;
// otherwise a new one takes its place, and the old one lives on with whoever still holds it. A
// reused array still contains the previous call's values. Nothing here locks, so one store must
// not serve two threads at once.
MLMultiArrayPtr ScratchArrays::floats(const std::string& slot, const std::vector<std::int64_t>& shape) {
  MLMultiArrayPtr& kept = arrays_[slot];
  if (!kept || kept.use_count() > 1 || kept->shape() != shape) kept = unfilledFloats(shape);
  return kept;
}

MLMultiArrayPtr runPreprocessor(const platform::ml::MLModel& preprocessor, std::span<const float> audio,
                                const std::string& missingMessage, ScratchArrays* scratch) {
  auto waveform = floatsFrom(scratch, "waveform", {1, static_cast<std::int64_t>(audio.size())});
  float* scaled = waveform->data<float>();
  for (std::size_t i = 0; i < audio.size(); ++i) scaled[i] = audio[i] * waveformScale;
  const ZeroCopyFeatureProvider input({{"waveform", MLFeatureValue(waveform)}});
  const auto output = preprocessor.prediction(input);
  // A minimum count of 0 lets a result with no frames through, [1, 0, featureDim]. The three
  // element types are accepted because copyMatrix converts each of them to float32.
  const OutputContract contract = OutputContract(MLMultiArrayDataType::float32, {1, OutputContract::anyExtent, featureDim}, 0)
                                      .orElementType(MLMultiArrayDataType::float16)
                                      .orElementType(MLMultiArrayDataType::float64);
  auto features = checkedOutput(output, "features", contract);
  if (!features) throw ASRError::processingFailed(missingMessage);
  return features;
}

MLMultiArrayPtr speechInput(const MLMultiArray& features, std::int64_t frames, std::int64_t bucket,
                            ScratchArrays* scratch) {
  return paddedRows(features, frames, bucket, featureDim, scratch, "speech");
}

MLMultiArrayPtr paddedRows(const MLMultiArray& source, std::int64_t rows, std::int64_t slots, std::int64_t width,
                           ScratchArrays* scratch, const std::string& slot) {
  auto padded = floatsFrom(scratch, slot, {1, slots, width});
  copyMatrix(source, rows, width, padded->data<float>());
  // Needed on each call, since a reused scratch array may still hold rows of a longer previous
  // input there.
  zeroTail(*padded, rows, slots, width);
  return padded;
}

MLMultiArrayPtr paddedRows(const float* values, std::int64_t rows, std::int64_t slots, std::int64_t width,
                           ScratchArrays* scratch, const std::string& slot) {
  auto padded = floatsFrom(scratch, slot, {1, slots, width});
  // With no rows `values` may be null, which memcpy does not allow even for a size of 0.
  if (rows > 0) std::memcpy(padded->data<float>(), values, static_cast<std::size_t>(rows * width) * sizeof(float));
  zeroTail(*padded, rows, slots, width);
  return padded;
}

MLMultiArrayPtr int32Scalar(std::int32_t value) {
  auto array = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
  array->data<std::int32_t>()[0] = value;
  return array;
}

// Copies rows of the last two dimensions into a dense float32 block, taking index 0 of the
// dimensions before them. Source rows may lie further apart than they are wide: with a row stride
// of 8, 5 columns and `firstRow` 2, the second row copied starts at offset (2 + 1) * 8 = 24 and
// lands at destination + 5. The caller vouches that the rows and columns exist in the source.
void copyMatrix(const MLMultiArray& source, std::int64_t rows, std::int64_t columns, float* destination,
                std::int64_t firstRow) {
  const auto& strides = source.strides();
  const std::size_t rank = strides.size();
  // An array of rank 1 has no row stride; 0 makes it readable as a single row, which leadingValues
  // relies on.
  const std::int64_t rowStride = rank >= 2 ? strides[rank - 2] : 0;
  const std::int64_t columnStride = rank >= 1 ? strides[rank - 1] : 1;
  const auto width = static_cast<std::size_t>(columns);
  for (std::int64_t r = 0; r < rows; ++r) {
    float* to = destination + r * columns;
    const std::int64_t start = (firstRow + r) * rowStride;
    if (columnStride == 1 && source.dataType() == MLMultiArrayDataType::float32) {
      std::memcpy(to, source.data<float>() + start, width * sizeof(float));
    } else if (columnStride == 1 && source.dataType() == MLMultiArrayDataType::float16) {
      platform::ml::convertHalvesToFloats(source.data<std::uint16_t>() + start, to, width);
    } else {
      for (std::int64_t c = 0; c < columns; ++c) {
        // The slow path serves spaced-out columns and the remaining element types, such as
        // float64.
        to[c] = static_cast<float>(source.valueAtOffset(start + c * columnStride));
      }
    }
  }
}

std::vector<float> leadingValues(const MLMultiArray& source, std::int64_t count) {
  std::vector<float> values(static_cast<std::size_t>(count));
  if (count > 0) copyMatrix(source, 1, count, values.data());
  return values;
}

// Makes the scores of one frame adjacent in memory. Rows may still be spaced apart and the type
// may still be float16 when the input is returned as it is, whereas a copy is dense float32;
// callers must therefore go by the returned array's own strides and type.
MLMultiArrayPtr withContiguousRows(MLMultiArrayPtr logits) {
  if (logits->strides().back() == 1) return logits;
  const std::int64_t frames = logits->shape()[1];
  const std::int64_t tokens = logits->shape()[2];
  auto dense = MLMultiArray::make({1, frames, tokens}, MLMultiArrayDataType::float32);
  copyMatrix(*logits, frames, tokens, dense->data<float>());
  return dense;
}

// Accepts scores for at least `frames` frames, so a model that returns its full padded length
// passes: 128 frames satisfy a request for 100. The token dimension must not be empty, as there
// would be nothing to choose from.
OutputContract scoresContract(std::int64_t frames) {
  return OutputContract(MLMultiArrayDataType::float32, {1, OutputContract::anyExtent, OutputContract::anyExtent}, 0)
      .orElementType(MLMultiArrayDataType::float16)
      .withMinimumExtent(1, frames)
      .withMinimumExtent(2, 1);
}

}  // namespace vocastrand::asr::OfflineFrontEnd
