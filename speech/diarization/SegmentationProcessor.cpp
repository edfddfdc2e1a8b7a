/*
 * Runs a segmentation model on one chunk of audio and turns its per-frame class scores into on/off
 * activity for three speakers. getSegments cuts or pads the audio, predicts, copies the scores
 * into a FrameGrid and passes that to powersetConversion, returning the model's output beside the
 * activity. powersetConversion finds each frame's best class and looks up its speakers in a table,
 * writing through an aligned array; if that array cannot be allocated, powersetConversionFallback
 * does the same work in a plain vector. Both first refuse more classes than the table has rows,
 * which keeps the lookup in range.
 */
#include "speech/diarization/SegmentationProcessor.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "speech/diarization/DiarizerError.hpp"
#include "speech/foundation/MLModelConfigurationUtils.hpp"

namespace vocastrand::diarization {

using platform::ml::MLMultiArrayDataType;

namespace {

// Local speakers of each powerset class.
constexpr std::array<std::array<bool, 3>, 7> powerset{{{false, false, false},
                                                       {true, false, false},
                                                       {false, true, false},
                                                       {false, false, true},
                                                       {true, true, false},
                                                       {true, false, true},
                                                       {false, true, true}}};

// The first class of the largest score in one frame's scores.
std::int64_t bestClass(const float* scores, std::int64_t count) {
  // Class 0 is the starting answer and a later class must be strictly larger to replace it, so a
  // frame whose scores are all equal decodes to no speaker.
  std::int64_t best = 0;
  for (std::int64_t c = 1; c < count; ++c) {
    if (scores[c] > scores[best]) best = c;
  }
  return best;
}

void checkClasses(const FrameGrid& scores) {
  // Fewer than seven classes are accepted: a width of 5 can select rows 0 to 4 and leaves the last
  // two unused.
  if (scores.width > static_cast<std::int64_t>(powerset.size())) {
    throw DiarizerError::processingFailed("Segmentation output has " + std::to_string(scores.width) +
                                          " classes; the powerset table has 7");
  }
}

}  // namespace

SegmentationOutcome SegmentationProcessor::getSegments(std::span<const float> audioChunk,
                                                       const platform::ml::MLModel& segmentationModel,
                                                       std::int64_t chunkSize) const {
  auto input = memoryOptimizer_.createAlignedArray({1, 1, chunkSize}, MLMultiArrayDataType::float32);
  // With a chunkSize of 10, 7 samples are copied and followed by 3 zeros, while of 12 samples the
  // last 2 are dropped.
  const auto copied = std::min<std::size_t>(static_cast<std::size_t>(chunkSize), audioChunk.size());
  float* data = input->data<float>();
  std::memcpy(data, audioChunk.data(), copied * sizeof(float));
  std::fill(data + copied, data + chunkSize, 0.0F);

  auto output = segmentationModel.prediction(ZeroCopyDiarizerFeatureProvider({{"audio", MLFeatureValue(input)}}));
  const auto value = output.featureValue("segments");
  if (!value || !value->multiArrayValue()) {
    throw DiarizerError::processingFailed("Missing segments output from segmentation model");
  }
  const auto& scores = *value->multiArrayValue();
  if (scores.shape().size() < 3) {
    throw DiarizerError::processingFailed("Segmentation output has " + std::to_string(scores.shape().size()) +
                                          " dimensions; expected [batch, frames, classes]");
  }
  // The batch count is fixed at 1, so frames × classes values are read from the start of the
  // output. A shape of [1, 100, 7] gives 700 values.
  FrameGrid grid{1, scores.shape()[1], scores.shape()[2], {}};
  grid.values.resize(static_cast<std::size_t>(grid.frames * grid.width));
  for (std::int64_t i = 0; i < grid.frames * grid.width; ++i) grid.values[static_cast<std::size_t>(i)] = static_cast<float>(scores[i]);
  // The grid holds its own copy of the scores, so the output can be moved into the result once the
  // conversion has read the grid.
  return {powersetConversion(grid), std::move(output)};
}

FrameGrid SegmentationProcessor::powersetConversion(const FrameGrid& scores) const {
  checkClasses(scores);
  std::shared_ptr<platform::ml::MLMultiArray> array;
  try {
    array = memoryOptimizer_.createAlignedArray({scores.batches, scores.frames, 3}, MLMultiArrayDataType::float32);
  } catch (const ANEMemoryUtils::ANEMemoryError&) {
    // Just an allocation error leads here; other exceptions go on to the caller.
    return powersetConversionFallback(scores);
  }
  float* activity = array->data<float>();
  for (std::int64_t b = 0; b < scores.batches; ++b) {
    for (std::int64_t f = 0; f < scores.frames; ++f) {
      if (scores.width == 0) continue;
      // Frames lie one after another, so with 7 classes frame 2 of batch 0 starts at value 14.
      const float* frame = scores.values.data() + (b * scores.frames + f) * scores.width;
      const auto& speakers = powerset[static_cast<std::size_t>(bestClass(frame, scores.width))];
      for (std::int64_t s = 0; s < 3; ++s) {
        if (speakers[static_cast<std::size_t>(s)]) activity[(b * scores.frames + f) * 3 + s] = 1.0F;
      }
    }
  }
  return {scores.batches, scores.frames, 3, std::vector<float>(activity, activity + scores.batches * scores.frames * 3)};
}

FrameGrid SegmentationProcessor::powersetConversionFallback(const FrameGrid& scores) {
  checkClasses(scores);
  FrameGrid activity{scores.batches, scores.frames, 3,
                     std::vector<float>(static_cast<std::size_t>(scores.batches * scores.frames * 3), 0.0F)};
  for (std::int64_t b = 0; b < scores.batches; ++b) {
    for (std::int64_t f = 0; f < scores.frames; ++f) {
      if (scores.width == 0) continue;
      std::int64_t best = 0;
      for (std::int64_t c = 1; c < scores.width; ++c) {
        // This must keep the same strict comparison as bestClass, or equal scores would decode
        // differently depending on whether the aligned array could be allocated.
        if (scores.at(b, f, c) > scores.at(b, f, best)) best = c;
      }
      const auto& speakers = powerset[static_cast<std::size_t>(best)];
      for (std::int64_t s = 0; s < 3; ++s) {
        if (speakers[static_cast<std::size_t>(s)]) activity.values[static_cast<std::size_t>((b * scores.frames + f) * 3 + s)] = 1.0F;
      }
    }
  }
  return activity;
}

}  // namespace vocastrand::diarization
