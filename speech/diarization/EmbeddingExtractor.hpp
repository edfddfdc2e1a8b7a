#pragma once
// Runs the chunked diarizer's speaker-embedding model: a window of 160,000 samples in a batch of
// three rows ("waveform" [3, 160000]) and one frame mask per row ("mask" [3, F]) give one 256-value
// embedding per row ("embedding"). Row 0 is filled and read, once per mask. Audio shorter than the
// window is repeated end to end to fill it, and the valid part of each mask with it. One caller at
// a time.
#include <cstdint>
#include <span>
#include <vector>

#include "platform/ml/MLModel.hpp"
#include "speech/diarization/SegmentationProcessor.hpp"
#include "speech/foundation/ANEMemoryOptimizer.hpp"

namespace vocastrand::diarization {

class EmbeddingExtractor {
 public:
  static constexpr std::int64_t windowSamples = 160000;
  static constexpr std::int64_t embeddingSize = 256;

  // Logs "EmbeddingExtractor ready with ANE memory optimizer".
  explicit EmbeddingExtractor(platform::ml::MLModelPtr embeddingModel);

  // One embedding per mask row of `masks` (masks.batches rows of masks.frames values; width 1), in
  // order: 256 zeros for a mask whose values sum below `minActivityThreshold` (no prediction) or
  // when the model has no "embedding" output. Throws model and allocation errors, and
  // DiarizerError::processingFailed when the output's row 0 holds fewer than 256 values.
  std::vector<std::vector<float>> getEmbeddings(std::span<const float> audio, const FrameGrid& masks,
                                                float minActivityThreshold);

  const platform::ml::MLModelPtr& model() const noexcept { return wespeakerModel_; }

 private:
  platform::ml::MLModelPtr wespeakerModel_;
  ANEMemoryOptimizer memoryOptimizer_;
};

// `masks` as one mask per row (width 1), for getEmbeddings.
FrameGrid maskRows(std::int64_t count, std::int64_t frames, std::vector<float> values);

}  // namespace vocastrand::diarization
