/*
 * Carries out one joint step on buffers that live for a whole decode and turns the raw outputs
 * into a checked decision. TdtJointBuffers::make comes first, since it ties the input arrays to
 * the provider and the output arrays to the prediction options. Before runJointPrepared the
 * decoder input must already hold a prediction output, which normalizeDecoderProjection can write
 * there directly; runJointPrepared itself fills only the encoder input. The decoder input
 * therefore keeps its values from step to step until it is written again. Element types and counts
 * are tested before values are used.
 */
#include "speech/asr/TdtModelInference.hpp"

#include <string>

#include "platform/dsp/VectorMath.hpp"
#include "speech/asr/ASRError.hpp"
#include "speech/asr/FeatureAxes.hpp"
#include "speech/asr/TdtDecoderState.hpp"
#include "speech/foundation/ANEMemoryUtils.hpp"

namespace vocastrand::asr {

using platform::ml::MLFeatureProvider;
using platform::ml::MLFeatureValue;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using platform::ml::MLMultiArrayPtr;

ReusableJointInputProvider::ReusableJointInputProvider(MLMultiArrayPtr encoderStep, MLMultiArrayPtr decoderStep)
    : encoderStep_(std::move(encoderStep)), decoderStep_(std::move(decoderStep)) {}

std::set<std::string> ReusableJointInputProvider::featureNames() const { return {"encoder_step", "decoder_step"}; }

std::optional<MLFeatureValue> ReusableJointInputProvider::featureValue(const std::string& name) const {
  if (name == "encoder_step") return MLFeatureValue(encoderStep_);
  if (name == "decoder_step") return MLFeatureValue(decoderStep_);
  return std::nullopt;
}

namespace {

// The shape the joint declares for an output when it holds one element; nothing otherwise (such an
// output is read from the array the model returns, and refused when it has another count).
std::optional<std::vector<std::int64_t>> oneElementShape(const platform::ml::MLModel& jointModel,
                                                         const std::string& name) {
  const auto& outputs = jointModel.modelDescription().outputDescriptionsByName;
  if (const auto found = outputs.find(name); found != outputs.end() && found->second.multiArrayConstraint) {
    const auto& shape = found->second.multiArrayConstraint->shape;
    // The product starts at 1, so [1, 1, 1] and an empty shape both count as one element, while
    // [1, 2] gives 2 and a zero dimension gives 0; neither of those is backed.
    std::int64_t count = 1;
    for (const std::int64_t dimension : shape) count *= dimension;
    if (count == 1) return shape;
  }
  return std::nullopt;
}

// Only for error text: {1, 640, 1} becomes "1x640x1", and an empty shape an empty string.
std::string joinedDimensions(const std::vector<std::int64_t>& shape) {
  std::string text;
  for (std::size_t k = 0; k < shape.size(); ++k) text += (k == 0 ? "" : "x") + std::to_string(shape[k]);
  return text;
}

}  // namespace

namespace {

// A joint input: 64-byte aligned and zero-filled like ANEMemoryUtils::createAlignedArray's arrays,
// but dense. The Neural Engine's padding of the innermost axis would put each feature of a
// [1, width, 1] step 16 elements from the next, so every step would gather and scatter one cache
// line per feature; dense, a frame and a prediction output are one block copy each, and the joint
// reads contiguous inputs.
MLMultiArrayPtr denseStepArray(std::int64_t width) {
  try {
    return MLMultiArray::make({1, width, 1}, MLMultiArrayDataType::float32);
  } catch (const std::bad_alloc&) {
    throw ANEMemoryUtils::ANEMemoryError(ANEMemoryErrorKind::allocationFailed);
  }
}

}  // namespace

TdtJointBuffers TdtJointBuffers::make(std::int64_t hiddenSize, const platform::ml::MLModel& jointModel) {
  TdtJointBuffers buffers;
  buffers.encoderStep = denseStepArray(hiddenSize);
  buffers.decoderStep = denseStepArray(tdtDecoderWidth);
  buffers.inputProvider = std::make_shared<ReusableJointInputProvider>(buffers.encoderStep, buffers.decoderStep);
  // The same array goes into the prediction options and back to the caller, so the joint's result
  // can be read through the returned pointer after each run. A null return leaves the name out of
  // outputBackings, which sends runJointPrepared to the lookup by name instead.
  const auto backing = [&](const std::string& name, MLMultiArrayDataType type) -> MLMultiArrayPtr {
    const auto shape = oneElementShape(jointModel, name);
    if (!shape) return nullptr;
    auto array = MLMultiArray::make(*shape, type);
    buffers.options.outputBackings[name] = array;
    return array;
  };
  // Only the shapes follow the model's description; the element types are fixed here by the
  // feature contract.
  buffers.tokenIdBacking = backing("token_id", MLMultiArrayDataType::int32);
  buffers.tokenProbBacking = backing("token_prob", MLMultiArrayDataType::float32);
  buffers.durationBacking = backing("duration", MLMultiArrayDataType::int32);
  // A borrowed pointer into encoderStep, kept so that a step need not ask for it again. Replacing
  // encoderStep later would leave both this pointer and the provider on the old array. The stride
  // is that of axis 1, the hidden axis of [1, hidden, 1].
  buffers.encoderDestination = buffers.encoderStep->data<float>();
  buffers.encoderDestinationStride = buffers.encoderStep->strides()[1];
  return buffers;
}

namespace TdtModelInference {

MLMultiArrayPtr extractFeatureValue(const MLFeatureProvider& output, const std::string& key,
                                    std::string_view errorMessage) {
  const auto value = output.featureValue(key);
  if (!value || !value->multiArrayValue()) throw ASRError::processingFailed(std::string(errorMessage));
  return value->multiArrayValue();
}

namespace {

// Element is the type stored in the array, Value the type handed out. Clearing comes first, so a
// missing output leaves no values of an earlier step behind, and the vector's capacity survives
// for the next one.
template <class Element, class Value>
bool extractArray(const MLFeatureProvider& output, const std::string& key, MLMultiArrayDataType expected,
                  const char* expectedName, std::vector<Value>& values) {
  values.clear();
  const auto value = output.featureValue(key);
  if (!value || !value->multiArrayValue()) return false;
  const MLMultiArray& array = *value->multiArrayValue();
  // Has to precede the typed read below, which would otherwise take the bits of one type for
  // another.
  if (array.dataType() != expected) {
    throw ASRError::processingFailed(std::string("Expected ") + expectedName + " for " + key + ", got " +
                                     std::to_string(platform::ml::dataTypeCode(array.dataType())));
  }
  const Element* data = array.data<Element>();
  for (std::int64_t i = 0; i < array.count(); ++i) values.push_back(static_cast<Value>(data[i]));
  return true;
}

}  // namespace

bool extractInt32Array(const MLFeatureProvider& output, const std::string& key, std::vector<std::int32_t>& values) {
  return extractArray<std::int32_t>(output, key, MLMultiArrayDataType::int32, "Int32", values);
}

bool extractFloat32Array(const MLFeatureProvider& output, const std::string& key, std::vector<float>& values) {
  return extractArray<float>(output, key, MLMultiArrayDataType::float32, "Float32", values);
}

void runJointPrepared(const EncoderFrameView& encoderFrames, std::int64_t timeIndex,
                      const platform::ml::MLModel& jointModel, TdtJointBuffers& buffers, bool needsTopK,
                      TdtJointDecision& decision) {
  // The frame must be in place before the prediction, because the provider serves this very array
  // and not a copy.
  encoderFrames.copyFrame(timeIndex, buffers.encoderDestination, buffers.encoderDestinationStride);
  const auto output = jointModel.prediction(*buffers.inputProvider, buffers.options);
  // A backed output is the backing itself (the runtime refuses a run that does not return a
  // declared output), so only outputs without one are looked up by name.
  static const std::string tokenIdKey = "token_id", tokenProbKey = "token_prob", durationKey = "duration";
  const auto read = [&](const MLMultiArrayPtr& backing, const std::string& key, std::string_view missing) {
    return backing ? backing : extractFeatureValue(output, key, missing);
  };
  const MLMultiArrayPtr tokenId = read(buffers.tokenIdBacking, tokenIdKey, "Joint decision output missing token_id");
  const MLMultiArrayPtr tokenProb =
      read(buffers.tokenProbBacking, tokenProbKey, "Joint decision output missing token_prob");
  const MLMultiArrayPtr duration = read(buffers.durationBacking, durationKey, "Joint decision output missing duration");
  // Backed outputs pass by construction, so this decides the unbacked ones. An output that
  // declares no shape is unbacked too, yet is accepted when the returned array holds one element.
  if (tokenId->count() != 1 || tokenProb->count() != 1 || duration->count() != 1) {
    throw ASRError::processingFailed("Joint decision returned unexpected tensor shapes");
  }
  decision.token = static_cast<std::int64_t>(tokenId->valueAtOffset(0));
  decision.probability = static_cast<float>(tokenProb->valueAtOffset(0));
  decision.durationBin = static_cast<std::int64_t>(duration->valueAtOffset(0));
  // The decision object is reused, so the top-K part is reset before any early return; otherwise a
  // step without candidates would still show those of the step before.
  decision.hasTopK = false;
  decision.topKIds.clear();
  decision.topKLogits.clear();
  if (!needsTopK) return;
  static const std::string idsKey = "top_k_ids", logitsKey = "top_k_logits";
  const bool hasIds = extractInt32Array(output, idsKey, decision.topKIds);
  const bool hasLogits = extractFloat32Array(output, logitsKey, decision.topKLogits);
  // A joint without top-K outputs is accepted even when they were asked for; the caller learns of
  // it from hasTopK staying false.
  if (!hasIds && !hasLogits) return;
  if (hasIds != hasLogits) {
    throw ASRError::processingFailed("Joint decision top-K outputs must be present as a pair (top_k_ids + top_k_logits)");
  }
  // Ids and logits belong together by index, so 64 ids with 63 logits are refused. Two empty lists
  // match and still set hasTopK.
  if (decision.topKIds.size() != decision.topKLogits.size()) {
    throw ASRError::processingFailed("Joint decision top-K length mismatch: " + std::to_string(decision.topKIds.size()) +
                                     " vs " + std::to_string(decision.topKLogits.size()));
  }
  // Set last, so a failure above leaves hasTopK false even if the lists were partly filled.
  decision.hasTopK = true;
}

// The checks build on each other: the rank must be known before shape[0] is read, and the axes
// found before the time length is tested. Nothing is written to the destination until all of them
// have passed.
MLMultiArrayPtr normalizeDecoderProjection(const MLMultiArray& projection, MLMultiArrayPtr destination) {
  const auto& shape = projection.shape();
  if (shape.size() != 3) {
    throw ASRError::processingFailed("Invalid decoder projection rank: " + platform::ml::describeShape(shape));
  }
  if (shape[0] != 1) {
    throw ASRError::processingFailed("Unsupported decoder batch dimension: " + std::to_string(shape[0]));
  }
  if (projection.dataType() != MLMultiArrayDataType::float32) {
    throw ASRError::processingFailed("Unsupported decoder projection type: " +
                                     std::to_string(platform::ml::dataTypeCode(projection.dataType())));
  }
  // Finds which axis holds the 640 features: axis 1 for [1, 640, 1], axis 2 for [1, 1, 640]. The
  // remaining one is time and must be 1, as the destination has room for a single step.
  const auto axes = featureAxes(shape, tdtDecoderWidth, 2);
  if (!axes) {
    throw ASRError::processingFailed("Decoder projection hidden size mismatch: " + platform::ml::describeShape(shape));
  }
  if (shape[axes->time] != 1) {
    throw ASRError::processingFailed("Decoder projection time axis must be 1: " + platform::ml::describeShape(shape));
  }
  if (destination) {
    if (destination->dataType() != MLMultiArrayDataType::float32 ||
        destination->shape() != std::vector<std::int64_t>{1, tdtDecoderWidth, 1}) {
      throw ASRError::processingFailed("Prepared decoder step shape mismatch: " + joinedDimensions(destination->shape()));
    }
  } else {
    destination =
        ANEMemoryUtils::createAlignedArray({1, tdtDecoderWidth, 1}, MLMultiArrayDataType::float32, true);
  }
  // Both strides are read from the arrays rather than assumed to be 1, since either array may be
  // padded.
  const std::int64_t sourceStride = projection.strides()[axes->hidden];
  const std::int64_t destinationStride = destination->strides()[1];
  if (!fitsInt32(destinationStride)) throw ASRError::processingFailed("Decoder destination stride exceeds supported range");
  if (!fitsInt32(sourceStride)) throw ASRError::processingFailed("Decoder projection stride exceeds supported range");
  // Feature k moves from k * sourceStride to k * destinationStride. With a source stride of 16 and
  // a dense destination, feature 639 is read from element 10224 and written to element 639.
  platform::dsp::stridedCopy(projection.data<float>(), static_cast<std::ptrdiff_t>(sourceStride),
                             destination->data<float>(), static_cast<std::ptrdiff_t>(destinationStride),
                             static_cast<std::size_t>(tdtDecoderWidth));
  return destination;
}

}  // namespace TdtModelInference

}  // namespace vocastrand::asr
