#pragma once
// Runs the chunked diarizer's segmentation model on one chunk and decodes its per-frame powerset
// class scores into 0/1 activity of three local speakers. Classes: 0 none, 1 speaker 0, 2 speaker
// 1, 3 speaker 2, 4 speakers 0+1, 5 speakers 0+2, 6 speakers 1+2; among equal scores the lowest
// class wins. Holds no state between calls; one caller at a time.
#include <cstdint>
#include <span>
#include <vector>

#include "platform/ml/MLModel.hpp"
#include "speech/foundation/ANEMemoryOptimizer.hpp"

namespace vocastrand::diarization {

// Dense batch × frames × classes (or × 3 speakers) values, row-major.
struct FrameGrid {
  std::int64_t batches = 0;
  std::int64_t frames = 0;
  std::int64_t width = 0;
  std::vector<float> values;

  float at(std::int64_t b, std::int64_t f, std::int64_t c) const {
    return values[static_cast<std::size_t>((b * frames + f) * width + c)];
  }
  bool operator==(const FrameGrid&) const = default;
};

struct SegmentationOutcome {
  FrameGrid segments;  // 1 × F × 3 activity of 0 or 1
  platform::ml::MLDictionaryFeatureProvider output;
};

class SegmentationProcessor {
 public:
  // Copies the first min(chunkSize, n) samples into a zero-filled [1, 1, chunkSize] input "audio"
  // and runs the model. Throws DiarizerError::processingFailed("Missing segments output from
  // segmentation model") without a multi-array "segments", processingFailed for an output of
  // fewer than three dimensions or more classes than the table; model errors pass through.
  SegmentationOutcome getSegments(std::span<const float> audioChunk, const platform::ml::MLModel& segmentationModel,
                                  std::int64_t chunkSize) const;

  // Scores B × F × C → activity B × F × 3 through an aligned array; `fallback` builds the same
  // result directly (used when the array cannot be allocated).
  FrameGrid powersetConversion(const FrameGrid& scores) const;
  static FrameGrid powersetConversionFallback(const FrameGrid& scores);

 private:
  mutable ANEMemoryOptimizer memoryOptimizer_;
};

}  // namespace vocastrand::diarization
