#pragma once
// The front half the offline recognizers Paraformer and SenseVoice share: 16 kHz samples through
// the waveform preprocessor into 560-wide feature frames, the pick of a fixed encoder input length
// (bucket), the zero-padded "speech" input, and strided reading of model outputs into float rows.
// Pure functions over the arrays they are given; safe from any thread.
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "speech/asr/common/ModelOutputs.hpp"

namespace vocastrand::asr::OfflineFrontEnd {

inline constexpr std::int64_t featureDim = 560;
inline constexpr float waveformScale = 32768.0F;
inline constexpr std::int64_t buckets[] = {128, 256, 512, 1024, 1800};

// Input arrays a recognizer reuses from call to call, so that a long utterance does not make the
// system map fresh pages for megabytes of input at every call. One set per recognizer, used under
// its lock. An array is handed out again only when nothing else holds it any more (a model
// prediction never keeps its inputs) and it has the shape asked for; otherwise a new one takes its
// slot. Contents are left as they were: the caller writes every element.
class ScratchArrays {
 public:
  platform::ml::MLMultiArrayPtr floats(const std::string& slot, const std::vector<std::int64_t>& shape);

 private:
  std::map<std::string, platform::ml::MLMultiArrayPtr> arrays_;
};

// The first bucket not smaller than `frames`; 1800 when `frames` is larger (the result is then
// smaller than the count); 128 for 0 or less.
std::int64_t pickBucket(std::int64_t frames);

// Runs `preprocessor` on "waveform" float32 [1, N] (every sample times 32768) and returns its
// output "features", checked as [1, frames, 560] of a floating-point type. Throws
// ASRError::processingFailed with `missingMessage` when the output is absent, and naming the
// output when it has another shape or type; prediction errors pass through.
// The waveform array comes from `scratch` when one is given.
platform::ml::MLMultiArrayPtr runPreprocessor(const platform::ml::MLModel& preprocessor, std::span<const float> audio,
                                              const std::string& missingMessage, ScratchArrays* scratch = nullptr);

// "speech" float32 [1, bucket, 560]: the first `frames` feature frames, zeros after them.
// Requires frames <= bucket and frames <= the features' second dimension.
platform::ml::MLMultiArrayPtr speechInput(const platform::ml::MLMultiArray& features, std::int64_t frames,
                                          std::int64_t bucket, ScratchArrays* scratch = nullptr);

// float32 [1, slots, width] holding the first `rows` rows of `source` (read as copyMatrix reads
// them), zeros after them; each element is written once. From `scratch` slot `slot` when given.
platform::ml::MLMultiArrayPtr paddedRows(const platform::ml::MLMultiArray& source, std::int64_t rows,
                                         std::int64_t slots, std::int64_t width, ScratchArrays* scratch = nullptr,
                                         const std::string& slot = {});
// The same from `rows` rows of `width` floats at `values`.
platform::ml::MLMultiArrayPtr paddedRows(const float* values, std::int64_t rows, std::int64_t slots,
                                         std::int64_t width, ScratchArrays* scratch = nullptr,
                                         const std::string& slot = {});

// int32 [1] holding `value`.
platform::ml::MLMultiArrayPtr int32Scalar(std::int32_t value);

// Copies a matrix of `rows` × `columns` out of the last two dimensions of `source` (element
// [0, ..., 0, firstRow + r, c], read through the strides; every leading index 0) into
// `destination`, row after row. float32 rows with unit stride move as blocks, float16 rows are
// widened a row at a time, any other element type is converted value by value. The caller has
// checked the extents.
void copyMatrix(const platform::ml::MLMultiArray& source, std::int64_t rows, std::int64_t columns, float* destination,
                std::int64_t firstRow = 0);

// The first `count` values of the last dimension of `source` (its leading indices 0) as floats.
std::vector<float> leadingValues(const platform::ml::MLMultiArray& source, std::int64_t count);

// `logits` itself when its last dimension has unit stride (what LogitsArgmax reads), else a dense
// float32 copy of its first batch entry [1, frames, tokens].
platform::ml::MLMultiArrayPtr withContiguousRows(platform::ml::MLMultiArrayPtr logits);

// The contract of a [1, frames, tokens] score output read at its first `frames` rows: float32 or
// float16, rank 3, batch 1, at least `frames` rows and one token.
OutputContract scoresContract(std::int64_t frames);

}  // namespace vocastrand::asr::OfflineFrontEnd
