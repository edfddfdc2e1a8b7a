// The prediction network's state that survives from one audio window to the next, and the result
// of decoding one window.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/ml/MLFeature.hpp"
#include "platform/ml/MLMultiArray.hpp"

namespace vocastrand::asr {

// Width of the prediction network's state and output for every model version.
inline constexpr std::int64_t tdtDecoderWidth = 640;

// Tag of the deep-copy constructor: TdtDecoderState copy(deepCopyFrom, state).
struct DeepCopyFrom {
  explicit DeepCopyFrom() = default;
};
inline constexpr DeepCopyFrom deepCopyFrom{};

// A value whose arrays are shared references: copying a state (plain copy) shares hiddenState and
// cellState, which the decoder overwrites in place, so one state and its plain copies serve one
// decode call at a time. An independent copy is made with the deep-copy constructor.
struct TdtDecoderState {
  platform::ml::MLMultiArrayPtr hiddenState;  // float32 [layers, 1, 640]
  platform::ml::MLMultiArrayPtr cellState;    // float32 [layers, 1, 640]
  std::optional<std::int64_t> lastToken;      // last non-blank token fed; absent when fresh
  // The prediction network's output for the current state; nullptr when it must be recomputed.
  platform::ml::MLMultiArrayPtr predictorOutput;
  // Previous call's final time index minus its window's frame count; absent when fresh and after a
  // final window.
  std::optional<std::int64_t> timeJump;

  // A fresh state: two zeroed 64-byte aligned float32 arrays of shape [decoderLayers, 1, 640].
  // Throws the allocation error (the memory error, or the runtime's for a shape it refuses).
  explicit TdtDecoderState(std::int64_t decoderLayers);
  // An independent copy: new arrays holding the source's values, the same lastToken and timeJump,
  // and no predictorOutput (so the copy's first decode runs the prediction network again). Throws
  // the allocation error.
  TdtDecoderState(DeepCopyFrom, const TdtDecoderState& from);

  // Takes "h_out" as hiddenState and "c_out" as cellState; a feature that is missing or holds no
  // multi-array leaves its field as it is.
  void update(const platform::ml::MLFeatureProvider& predictionOutput);
};

struct TdtHypothesis {
  float score = 0;  // sum of the emitted tokens' confidences
  std::vector<std::int64_t> ySequence;
  std::optional<TdtDecoderState> decState;
  std::vector<std::int64_t> timestamps;      // global encoder frame of each emitted token
  std::vector<std::int64_t> tokenDurations;  // frame advance recorded with each emitted token
  std::vector<float> tokenConfidences;       // in [0, 1]
  std::vector<std::int64_t> suppressedTokens;
  std::vector<std::int64_t> suppressedTimestamps;
  std::optional<std::int64_t> lastToken;  // last non-blank token decoded, emitted or suppressed
};

}  // namespace vocastrand::asr
