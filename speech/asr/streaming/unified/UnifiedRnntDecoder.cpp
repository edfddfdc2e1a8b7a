/*
 * Decodes encoder frames greedily into tokens. For each frame the joint decision model combines
 * the frame with the prediction network's latest output; a token is recorded and fed back through
 * the network, and the same frame is asked again until blank or the symbol limit. The last token
 * and the two LSTM states carry over between decode calls, so consecutive ranges of one stream
 * continue the same hypothesis and must be decoded in order. Call reset before unrelated audio.
 */
#include "speech/asr/streaming/unified/UnifiedRnntDecoder.hpp"

#include "platform/core/DomainError.hpp"
#include "speech/asr/ASRError.hpp"
#include "speech/asr/common/ModelOutputs.hpp"
#include "speech/asr/streaming/unified/UnifiedFeatureProviders.hpp"

namespace vocastrand::asr::streaming {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

const OutputContract anyFloats{MLMultiArrayDataType::float32, {}, 1};

UnifiedRnntDecoder::Emission emission(std::int32_t token, std::int64_t frame, float prob) {
  return {token, frame, prob};
}

}  // namespace

// Members are initialised in the order the class declares them, and zeroState reads config_, so
// config_ must stay declared before both states.
UnifiedRnntDecoder::UnifiedRnntDecoder(std::shared_ptr<platform::ml::MLModel> decoderModel,
                                       std::shared_ptr<platform::ml::MLModel> jointDecisionModel, UnifiedConfig config)
    : decoderModel_(std::move(decoderModel)),
      jointDecisionModel_(std::move(jointDecisionModel)),
      config_(config),
      hState_(zeroState()),
      cState_(zeroState()),
      lastToken_(static_cast<std::int32_t>(config.blankIdx())) {}

// Both arrays are made before any member changes, so a failed allocation leaves the old state
// whole.
void UnifiedRnntDecoder::reset() {
  auto h = zeroState();
  auto c = zeroState();
  hState_ = std::move(h);
  cState_ = std::move(c);
  lastToken_ = static_cast<std::int32_t>(config_.blankIdx());
}

UnifiedRnntDecoder::Array UnifiedRnntDecoder::zeroState() const {
  return MLMultiArray::make({config_.decoderLayers(), 1, config_.decoderHidden()}, MLMultiArrayDataType::float32);
}

UnifiedRnntDecoder::DecoderStep UnifiedRnntDecoder::runDecoder(std::int32_t token, const Array& h,
                                                               const Array& c) const {
  auto targets = MLMultiArray::make({1, 1}, MLMultiArrayDataType::int32);
  targets->data<std::int32_t>()[0] = token;
  auto targetLength = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
  targetLength->data<std::int32_t>()[0] = 1;
  const auto output = decoderModel_->prediction(UnifiedDecoderFeatureProvider(h, c, targets, targetLength));
  // The returned states are fed back as the next inputs, so they must have exactly the shape of
  // `h`.
  const OutputContract state{MLMultiArrayDataType::float32, h->shape(), 1};
  DecoderStep step;
  // Contract errors from the three outputs become one message; errors thrown by the prediction
  // itself lie outside this block and pass through unchanged.
  try {
    step.decoderOutput = checkedOutput(output, "decoder", anyFloats);
    step.hOut = checkedOutput(output, "h_out", state);
    step.cOut = checkedOutput(output, "c_out", state);
  } catch (const ASRError&) {
    throw ASRError::processingFailed("Unified decoder failed");
  }
  if (!step.decoderOutput || !step.hOut || !step.cOut) throw ASRError::processingFailed("Unified decoder failed");
  return step;
}

// Copies one frame into a packed array, going through the strides because frames need not lie next
// to each other. For shape [1, 4, 3] with strides 12, 3, 1, frame 1 is read from offsets 1, 4, 7
// and 10. The index is not checked here; decode does that first.
UnifiedRnntDecoder::Array UnifiedRnntDecoder::extractEncoderStep(const MLMultiArray& encoded, std::int64_t timeIndex) {
  const std::int64_t features = encoded.shape()[1];
  const auto& strides = encoded.strides();
  auto step = MLMultiArray::make({1, features, 1}, MLMultiArrayDataType::float32);
  float* out = step->data<float>();
  for (std::int64_t i = 0; i < features; ++i) {
    out[i] = static_cast<float>(encoded.valueAtOffset(timeIndex * strides[2] + i * strides[1]));
  }
  return step;
}

std::vector<UnifiedRnntDecoder::Emission> UnifiedRnntDecoder::decode(const MLMultiArray& encoded,
                                                                    std::int64_t frameBegin, std::int64_t frameEnd,
                                                                    std::int64_t globalFrameOffset,
                                                                    std::stop_token stop) {
  const auto& shape = encoded.shape();
  if (encoded.dataType() != MLMultiArrayDataType::float32 || shape.size() != 3 || shape[0] != 1) {
    throw ASRError::processingFailed("Unified encoder output is " +
                                     std::string(platform::ml::dataTypeName(encoded.dataType())) + " " +
                                     encoded.describeShape() + ", expected float32 [1, D, T]");
  }
  // An empty or reversed range skips this check and yields no emissions, though the prediction
  // network still runs once below.
  if (frameBegin < frameEnd && (frameBegin < 0 || frameEnd > shape[2])) {
    throw ASRError::processingFailed("Unified decode range " + std::to_string(frameBegin) + " ..< " +
                                     std::to_string(frameEnd) + " lies outside " + std::to_string(shape[2]) +
                                     " encoder frames");
  }
  const auto blank = static_cast<std::int32_t>(config_.blankIdx());
  std::int32_t token = lastToken_;
  Array h = hState_;
  Array c = cState_;
  // The saved states are those from before lastToken_ was consumed, so this run rebuilds the
  // output the previous call ended with. Saving the states after it instead would feed that token
  // twice.
  DecoderStep step = runDecoder(token, h, c);
  std::vector<Emission> emissions;
  for (std::int64_t t = frameBegin; t < frameEnd; ++t) {
    const Array enc = extractEncoderStep(encoded, t);
    for (std::int64_t symbol = 0; symbol < config_.maxSymbolsPerFrame(); ++symbol) {
      platform::throwIfCancelled(stop.stop_requested());
      const auto joint =
          jointDecisionModel_->prediction(UnifiedJointDecisionFeatureProvider(enc, step.decoderOutput));
      const auto tokenId = checkedOutput(joint, "token_id",
                                         OutputContract{MLMultiArrayDataType::int32, {}, 1}.orElementType(
                                             MLMultiArrayDataType::float32));
      if (!tokenId) throw ASRError::processingFailed("Unified joint decision missing token_id");
      const auto id = static_cast<std::int32_t>(tokenId->value(0));
      // Blank leaves token and states untouched, so the next frame reuses the same `step`. A frame
      // giving 5, 9, blank costs three joint runs and two prediction network runs.
      if (id == blank) break;
      const auto tokenProb = checkedOutput(joint, "token_prob",
                                           OutputContract{MLMultiArrayDataType::float32, {}, 1}.orElementType(
                                               MLMultiArrayDataType::float16));
      const float prob = tokenProb ? static_cast<float>(tokenProb->value(0)) : 0.0F;
      // `t` counts from the start of `encoded`, not from frameBegin: with an offset of 130, frame
      // 70 is reported as 200.
      emissions.push_back(emission(id, globalFrameOffset + t, prob));
      // These must be taken before `step` is overwritten, so that h, c and token remain the inputs
      // that produced the current step.
      h = step.hOut;
      c = step.cOut;
      step = runDecoder(id, h, c);
      token = id;
    }
  }
  // State is stored only here, so a cancellation or model error thrown above leaves the decoder as
  // it was before the call, and that call's emissions are lost.
  lastToken_ = token;
  hState_ = std::move(h);
  cState_ = std::move(c);
  return emissions;
}

}  // namespace vocastrand::asr::streaming
