#pragma once
// The array reshaping of the multilingual Nemotron recognizer's chunk loop, over float32 arrays
// whose first dimension is 1 and whose other two dimensions are addressed through the arrays' own
// strides (so transposed or padded views read correctly). Arrays made here are new and dense.
//
// Every helper checks the extents it is about to read or write before copying and throws
// ASRError::processingFailed naming the array when they disagree (a cache longer than the encoder
// input, too few bands, a frame index past the last frame, a destination too small), instead of
// reading or writing outside an array. Stateless: call from any thread.
#include <cstdint>
#include <memory>

#include "platform/ml/MLMultiArray.hpp"

namespace vocastrand::asr::streaming::NemotronMultilingualBuffers {

using ArrayPtr = std::shared_ptr<platform::ml::MLMultiArray>;

// The encoder input [1, melFeatures, totalMelFrames]: the cache's frames first (when there is a
// cache), then from frame preEncodeCache the chunk's first totalMelFrames − preEncodeCache frames;
// frames neither wrote stay zero.
ArrayPtr prependMelCache(const platform::ml::MLMultiArray* melCache, const platform::ml::MLMultiArray& chunkMel,
                         std::int64_t totalMelFrames, std::int64_t melFeatures, std::int64_t preEncodeCache);
// The chunk's last min(frames, preEncodeCache) frames, [1, melFeatures, K].
ArrayPtr extractMelCache(const platform::ml::MLMultiArray& chunkMel, std::int64_t melFeatures,
                         std::int64_t preEncodeCache);
// The first step of a prediction-network output [1, H, steps], as [1, H, 1].
ArrayPtr sliceDecoderOutput(const platform::ml::MLMultiArray& decoderOutput);
// Encoder frame t of [1, D, frames] (channel-major), as [1, D, 1].
ArrayPtr extractEncoderStep(const platform::ml::MLMultiArray& encoded, std::int64_t timeIndex);
// The same D values written to the destination's first D elements (row-major order), no allocation.
void fillEncoderStep(platform::ml::MLMultiArray& destination, const platform::ml::MLMultiArray& encoded,
                     std::int64_t timeIndex);
// Projected frame t of [1, frames, P] (frame-major), as [1, 1, P].
ArrayPtr extractEncoderProjStep(const platform::ml::MLMultiArray& projected, std::int64_t timeIndex);
void fillEncoderProjStep(platform::ml::MLMultiArray& destination, const platform::ml::MLMultiArray& projected,
                         std::int64_t timeIndex);

}  // namespace vocastrand::asr::streaming::NemotronMultilingualBuffers
