/*
 * Reshapes float arrays for a chunked recognizer loop: it joins cached mel frames to a new chunk,
 * keeps a chunk's tail as a cache, and lifts single time steps out of encoder and decoder outputs.
 * The public functions check rank and extents first, then read their source through a View built
 * from its strides. The two encoder extract functions allocate a one-step array and delegate to
 * the matching fill function, so both routes give the same values. Nothing is remembered between
 * calls, so the caller carries the result of extractMelCache to a later prependMelCache.
 */
#include "speech/asr/streaming/multilingual/NemotronMultilingualBuffers.hpp"

#include <algorithm>
#include <string>

#include "platform/dsp/VectorMath.hpp"
#include "speech/asr/ASRError.hpp"

namespace vocastrand::asr::streaming::NemotronMultilingualBuffers {

namespace {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

[[noreturn]] void refuse(const std::string& array, const std::string& why) {
  throw ASRError::processingFailed("Nemotron multilingual " + array + ": " + why);
}

// A float32 array of three dimensions, the first of them 1.
void requireRank3(const MLMultiArray& array, const std::string& name) {
  // Must run before viewOf, which takes the storage as float without checking the type itself.
  if (array.dataType() != MLMultiArrayDataType::float32) refuse(name, "expected 32-bit floats");
  // A first dimension of 1 is what lets View ignore stride 0, since that index can only be 0.
  if (array.shape().size() != 3 || array.shape()[0] != 1) {
    refuse(name, "expected shape [1, a, b], got " + array.describeShape());
  }
}

// Element (a, b) of a [1, A, B] array through its own strides.
struct View {
  const float* base;
  std::ptrdiff_t strideA;
  std::ptrdiff_t strideB;
  // Strides count elements, not bytes. In a dense [1, 4, 10] array strideA is 10 and strideB is 1,
  // so at(2, 3) is base + 23.
  const float* at(std::int64_t a, std::int64_t b) const { return base + a * strideA + b * strideB; }
};

View viewOf(const MLMultiArray& array) {
  return {array.data<float>(), static_cast<std::ptrdiff_t>(array.strides()[1]),
          static_cast<std::ptrdiff_t>(array.strides()[2])};
}

// Copies `count` values starting at `source` (stride `sourceStride`) into the destination's first
// elements in row-major order.
void fillFirstElements(MLMultiArray& destination, const std::string& name, const float* source,
                       std::ptrdiff_t sourceStride, std::int64_t count) {
  if (destination.dataType() != MLMultiArrayDataType::float32) refuse(name, "expected 32-bit floats");
  // Only the element count is compared, not the shape, and a larger destination keeps its old
  // values past `count`.
  if (destination.count() < count) {
    refuse(name, "holds " + std::to_string(destination.count()) + " elements, " + std::to_string(count) + " needed");
  }
  // In a dense array row-major order is storage order, so one strided copy with step 1 is enough.
  if (destination.isDense()) {
    platform::dsp::stridedCopy(source, sourceStride, destination.data<float>(), 1, static_cast<std::size_t>(count));
    return;
  }
  // With padded or reordered storage, element i is not at offset i, so each row-major index goes
  // through offsetOf.
  float* storage = destination.data<float>();
  for (std::int64_t i = 0; i < count; ++i) storage[destination.offsetOf(i)] = source[i * sourceStride];
}

// With zero frames every index is refused, including 0.
void requireFrame(const std::string& name, std::int64_t frames, std::int64_t timeIndex) {
  if (timeIndex < 0 || timeIndex >= frames) {
    refuse(name, "frame " + std::to_string(timeIndex) + " outside its " + std::to_string(frames) + " frames");
  }
}

}  // namespace

ArrayPtr prependMelCache(const MLMultiArray* melCache, const MLMultiArray& chunkMel, std::int64_t totalMelFrames,
                         std::int64_t melFeatures, std::int64_t preEncodeCache) {
  requireRank3(chunkMel, "chunk mel");
  // Requiring totalMelFrames >= preEncodeCache keeps the chunk's frame count below from going
  // negative before it is cast to size_t.
  if (melFeatures < 0 || preEncodeCache < 0 || totalMelFrames < preEncodeCache) {
    refuse("encoder input", "cannot hold " + std::to_string(preEncodeCache) + " cached frames in " +
                                std::to_string(totalMelFrames) + " frames");
  }
  // Extra bands are allowed and ignored; only the first melFeatures rows are copied.
  if (chunkMel.shape()[1] < melFeatures) {
    refuse("chunk mel", "has " + std::to_string(chunkMel.shape()[1]) + " bands, " + std::to_string(melFeatures) +
                            " needed");
  }
  if (melCache != nullptr) {
    requireRank3(*melCache, "mel cache");
    if (melCache->shape()[1] < melFeatures) {
      refuse("mel cache", "has " + std::to_string(melCache->shape()[1]) + " bands, " + std::to_string(melFeatures) +
                              " needed");
    }
    // The limit is the whole input width, because a longer row would spill into the next band's
    // row.
    if (melCache->shape()[2] > totalMelFrames) {
      refuse("mel cache", "has " + std::to_string(melCache->shape()[2]) + " frames, more than the " +
                              std::to_string(totalMelFrames) + " of the encoder input");
    }
  }
  // Frames that neither copy reaches rely on this new array starting at zero; nothing below clears
  // them.
  auto input = MLMultiArray::make({1, melFeatures, totalMelFrames}, MLMultiArrayDataType::float32);
  float* out = input->data<float>();
  if (melCache != nullptr) {
    const View cache = viewOf(*melCache);
    const std::int64_t frames = melCache->shape()[2];
    for (std::int64_t a = 0; a < melFeatures; ++a) {
      platform::dsp::stridedCopy(cache.at(a, 0), cache.strideB, out + a * totalMelFrames, 1,
                                 static_cast<std::size_t>(frames));
    }
  }
  // The chunk is copied after the cache, so where a cache runs past preEncodeCache the chunk's
  // frames win.
  const View chunk = viewOf(chunkMel);
  // With totalMelFrames 10, preEncodeCache 3 and a 5-frame chunk, 5 frames land at 3 to 7 and 8
  // and 9 stay zero. A 9-frame chunk is cut to 7.
  const std::int64_t frames = std::min(totalMelFrames - preEncodeCache, chunkMel.shape()[2]);
  for (std::int64_t a = 0; a < melFeatures; ++a) {
    platform::dsp::stridedCopy(chunk.at(a, 0), chunk.strideB, out + a * totalMelFrames + preEncodeCache, 1,
                               static_cast<std::size_t>(frames));
  }
  return input;
}

ArrayPtr extractMelCache(const MLMultiArray& chunkMel, std::int64_t melFeatures, std::int64_t preEncodeCache) {
  requireRank3(chunkMel, "chunk mel");
  if (melFeatures < 0 || preEncodeCache < 0) refuse("mel cache", "negative size");
  if (chunkMel.shape()[1] < melFeatures) {
    refuse("chunk mel", "has " + std::to_string(chunkMel.shape()[1]) + " bands, " + std::to_string(melFeatures) +
                            " needed");
  }
  const std::int64_t frames = chunkMel.shape()[2];
  // A chunk shorter than preEncodeCache yields a shorter cache, not a padded one. With 20 frames
  // and preEncodeCache 9 the copy starts at frame 11; with 5 frames it starts at 0 and keeps 5.
  const std::int64_t kept = std::min(frames, preEncodeCache);
  auto cache = MLMultiArray::make({1, melFeatures, kept}, MLMultiArrayDataType::float32);
  float* out = cache->data<float>();
  const View chunk = viewOf(chunkMel);
  for (std::int64_t a = 0; a < melFeatures; ++a) {
    platform::dsp::stridedCopy(chunk.at(a, frames - kept), chunk.strideB, out + a * kept, 1,
                               static_cast<std::size_t>(kept));
  }
  return cache;
}

ArrayPtr sliceDecoderOutput(const MLMultiArray& decoderOutput) {
  requireRank3(decoderOutput, "decoder output");
  // Refuses an output with no steps before its step 0 is read.
  requireFrame("decoder output", decoderOutput.shape()[2], 0);
  const std::int64_t hidden = decoderOutput.shape()[1];
  auto step = MLMultiArray::make({1, hidden, 1}, MLMultiArrayDataType::float32);
  const View view = viewOf(decoderOutput);
  // Holding the step at 0 and walking by strideA gathers one value per hidden unit.
  platform::dsp::stridedCopy(view.at(0, 0), view.strideA, step->data<float>(), 1, static_cast<std::size_t>(hidden));
  return step;
}

// The rank is checked here too, because shape()[1] sizes the new array before fillEncoderStep does
// its own checks. The frame index is checked only there.
ArrayPtr extractEncoderStep(const MLMultiArray& encoded, std::int64_t timeIndex) {
  requireRank3(encoded, "encoder output");
  auto step = MLMultiArray::make({1, encoded.shape()[1], 1}, MLMultiArrayDataType::float32);
  fillEncoderStep(*step, encoded, timeIndex);
  return step;
}

void fillEncoderStep(MLMultiArray& destination, const MLMultiArray& encoded, std::int64_t timeIndex) {
  requireRank3(encoded, "encoder output");
  requireFrame("encoder output", encoded.shape()[2], timeIndex);
  const View view = viewOf(encoded);
  // Time is the last axis, so one frame's values lie strideA apart: in a dense [1, 4, 3] array,
  // frame 1 is read from offsets 1, 4, 7 and 10.
  fillFirstElements(destination, "encoder step buffer", view.at(0, timeIndex), view.strideA, encoded.shape()[1]);
}

ArrayPtr extractEncoderProjStep(const MLMultiArray& projected, std::int64_t timeIndex) {
  requireRank3(projected, "projected encoder output");
  auto step = MLMultiArray::make({1, 1, projected.shape()[2]}, MLMultiArrayDataType::float32);
  fillEncoderProjStep(*step, projected, timeIndex);
  return step;
}

// Here time is axis 1, so the frame check uses shape()[1] and the values are strideB apart: in a
// dense [1, 3, 4] array, frame 1 is offsets 4 to 7.
void fillEncoderProjStep(MLMultiArray& destination, const MLMultiArray& projected, std::int64_t timeIndex) {
  requireRank3(projected, "projected encoder output");
  requireFrame("projected encoder output", projected.shape()[1], timeIndex);
  const View view = viewOf(projected);
  fillFirstElements(destination, "projected encoder step buffer", view.at(timeIndex, 0), view.strideB,
                    projected.shape()[2]);
}

}  // namespace vocastrand::asr::streaming::NemotronMultilingualBuffers
