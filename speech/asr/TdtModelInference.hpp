// One evaluation of the transducer's joint network, built to allocate nothing per step: the
// encoder frame is copied from a strided view into a reusable input array, the prediction
// network's output into a second one, a reusable provider hands both to the joint model, and the
// joint writes its three decisions into output arrays made once per decode.
//
// Feature contract of the joint model: inputs "encoder_step" float32 [1, hidden, 1] and
// "decoder_step" float32 [1, 640, 1]; outputs "token_id" int32, "token_prob" float32 and
// "duration" int32 (one element each, of any shape), optionally "top_k_ids" int32 and
// "top_k_logits" float32 (equal counts, contiguous). Every failure here is
// ASRError::processingFailed with the message given; prediction errors pass through unchanged.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ml/MLFeature.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "speech/asr/EncoderFrameView.hpp"

namespace vocastrand::asr {

// Serves "encoder_step" and "decoder_step" from the two arrays it was given, never copied: what is
// written into them before a prediction is what the model sees.
class ReusableJointInputProvider final : public platform::ml::MLFeatureProvider {
 public:
  ReusableJointInputProvider(platform::ml::MLMultiArrayPtr encoderStep, platform::ml::MLMultiArrayPtr decoderStep);
  std::set<std::string> featureNames() const override;
  std::optional<platform::ml::MLFeatureValue> featureValue(const std::string& name) const override;

  const platform::ml::MLMultiArrayPtr& encoderStep() const noexcept { return encoderStep_; }
  const platform::ml::MLMultiArrayPtr& decoderStep() const noexcept { return decoderStep_; }

 private:
  platform::ml::MLMultiArrayPtr encoderStep_;
  platform::ml::MLMultiArrayPtr decoderStep_;
};

// One joint evaluation's result. The top-K lists are meaningful only when hasTopK is set; their
// storage is kept between steps so that reading them allocates nothing once warm. The ids keep the
// 32-bit width of the joint's output, the width of the vocabularies' keys.
struct TdtJointDecision {
  std::int64_t token = 0;
  float probability = 0;
  std::int64_t durationBin = 0;
  bool hasTopK = false;
  std::vector<std::int32_t> topKIds;
  std::vector<float> topKLogits;
};

// Everything one decode call's joint evaluations reuse: the two input arrays (64-byte aligned,
// zero-filled, dense), the provider over them, the three one-element output backings (shaped as the
// joint model declares its outputs; none for an output declared with another element count, which
// is then read from the model's own array and refused) and the prediction options that carry them.
struct TdtJointBuffers {
  platform::ml::MLMultiArrayPtr encoderStep;  // float32 [1, hidden, 1]
  platform::ml::MLMultiArrayPtr decoderStep;  // float32 [1, 640, 1]
  std::shared_ptr<ReusableJointInputProvider> inputProvider;
  platform::ml::MLMultiArrayPtr tokenIdBacking;    // int32 (nullptr: not backed)
  platform::ml::MLMultiArrayPtr tokenProbBacking;  // float32
  platform::ml::MLMultiArrayPtr durationBacking;   // int32
  platform::ml::MLPredictionOptions options;
  float* encoderDestination = nullptr;
  std::int64_t encoderDestinationStride = 1;

  // Throws the allocation error.
  static TdtJointBuffers make(std::int64_t hiddenSize, const platform::ml::MLModel& jointModel);
};

namespace TdtModelInference {

// Copies frame `timeIndex` into the encoder input, runs the joint and reads its decisions into
// `decision`; the top-K lists are read when `needsTopK` is set. Messages: "Joint decision output
// missing token_id" (token_prob, duration), "Joint decision returned unexpected tensor shapes",
// "Joint decision top-K outputs must be present as a pair (top_k_ids + top_k_logits)", "Joint
// decision top-K length mismatch: N vs M", and those of copyFrame and the two readers below.
void runJointPrepared(const EncoderFrameView& encoderFrames, std::int64_t timeIndex,
                      const platform::ml::MLModel& jointModel, TdtJointBuffers& buffers, bool needsTopK,
                      TdtJointDecision& decision);

// Copies the 640 values of a prediction-network output ([1, 640, 1] or [1, 1, 640], any strides)
// into `destination` (float32 [1, 640, 1]), or into a new aligned array when none is given, and
// returns it. Messages: "Invalid decoder projection rank: [..]", "Unsupported decoder batch
// dimension: N", "Unsupported decoder projection type: <code>", "Decoder projection hidden size
// mismatch: [..]", "Decoder projection time axis must be 1: [..]", "Prepared decoder step shape
// mismatch: AxBxC", "Decoder destination stride" / "Decoder projection stride" + " exceeds
// supported range".
platform::ml::MLMultiArrayPtr normalizeDecoderProjection(const platform::ml::MLMultiArray& projection,
                                                         platform::ml::MLMultiArrayPtr destination = nullptr);

// The named output as int32 or float32 values, read as count
// consecutive elements from the data start, into `values`; false (values emptied) when the
// output is missing or holds no multi-array. A wrong element type fails with "Expected Int32 for
// <key>, got <code>" ("Expected Float32 ...").
bool extractInt32Array(const platform::ml::MLFeatureProvider& output, const std::string& key,
                       std::vector<std::int32_t>& values);
bool extractFloat32Array(const platform::ml::MLFeatureProvider& output, const std::string& key,
                         std::vector<float>& values);

// The multi-array of a required feature; ASRError::processingFailed(errorMessage) when the feature
// is missing or holds no multi-array.
platform::ml::MLMultiArrayPtr extractFeatureValue(const platform::ml::MLFeatureProvider& output,
                                                  const std::string& key, std::string_view errorMessage);

}  // namespace TdtModelInference

}  // namespace vocastrand::asr
