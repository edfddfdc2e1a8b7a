/*
 * Walks the valid encoder frames of a chunk and asks the models for a token at each step, feeding
 * the last emitted token and the LSTM state back in. Both decoding paths end in readStep(), which
 * checks the outputs and packs them into a Step without touching the members. Only decodeWithEOU()
 * takes a Step over into the carried state, and only for a real token. That split lets blank,
 * end-of-utterance and failed steps leave the state as it was.
 */
#include "speech/asr/streaming/eou/RnntDecoder.hpp"

#include "platform/core/DomainError.hpp"
#include "platform/ml/MLFeature.hpp"
#include "speech/asr/ASRError.hpp"
#include "speech/asr/streaming/EncoderCacheManager.hpp"
#include "speech/asr/common/ModelOutputs.hpp"

namespace vocastrand::asr::streaming {

using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLFeatureValue;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

RnntDecoderError RnntDecoderError::missingOutput(const std::string& name) {
  RnntDecoderError error(Kind::missingOutput, "RNNT decoder missing expected output: " + name);
  error.name_ = name;
  return error;
}

std::string RnntDecoderError::textForm() const { return TextForm("missingOutput").field("", name_).str(); }

namespace {

const OutputContract stateContract{MLMultiArrayDataType::float32,
                                   {RnntDecoder::layers, 1, RnntDecoder::hiddenSize}, 1};
const OutputContract tokenContract{MLMultiArrayDataType::int32, {}, 1};
const OutputContract decoderOutputContract{MLMultiArrayDataType::float32,
                                           {1, OutputContract::anyExtent, OutputContract::anyExtent}, 1};

// Turns an absent output into RnntDecoderError::missingOutput, so callers may use the returned
// array without a null test.
std::shared_ptr<MLMultiArray> requireOutput(const platform::ml::MLFeatureProvider& output, const std::string& name,
                                            const OutputContract& contract) {
  auto array = checkedOutput(output, name, contract);
  if (!array) throw RnntDecoderError::missingOutput(name);
  return array;
}


// Makes new arrays on each call, so a State copied out before resetState() keeps its own values.
std::shared_ptr<MLMultiArray> zeroState() {
  return EncoderCacheManager::createZeroArray({RnntDecoder::layers, 1, RnntDecoder::hiddenSize},
                                              MLMultiArrayDataType::float32);
}

}  // namespace

// The two providers differ on the reference path, where the joint model gives the token and the
// prediction network gives the state. The fused path passes its single output twice.
RnntDecoder::Step RnntDecoder::readStep(const platform::ml::MLFeatureProvider& tokenOutput,
                                        const platform::ml::MLFeatureProvider& stateOutput) {
  const auto token = requireOutput(tokenOutput, "token_id", tokenContract);
  Step step;
  step.h = requireOutput(stateOutput, "h_out", stateContract);
  step.c = requireOutput(stateOutput, "c_out", stateContract);
  step.token = static_cast<std::int32_t>(token->value(0));
  return step;
}

RnntDecoder::RnntDecoder(std::shared_ptr<platform::ml::MLModel> decoderModel,
                         std::shared_ptr<platform::ml::MLModel> jointModel,
                         std::shared_ptr<platform::ml::MLModel> fusedModel)
    : decoderModel_(std::move(decoderModel)),
      jointModel_(std::move(jointModel)),
      fusedModel_(std::move(fusedModel)),
      targets_(MLMultiArray::make({1, 1}, MLMultiArrayDataType::int32)),
      targetLength_(MLMultiArray::make({1}, MLMultiArrayDataType::int32)) {
  // Stays 1 for the life of the decoder, because each step feeds exactly one target token.
  targetLength_->data<std::int32_t>()[0] = 1;
  resetState();
}

void RnntDecoder::resetState() {
  hState_ = zeroState();
  cState_ = zeroState();
  lastToken_ = blankId;
}

// Rewrites the shared input array although the method is const, so the result is valid only until
// the next call.
const std::shared_ptr<MLMultiArray>& RnntDecoder::targetsArray() const {
  targets_->data<std::int32_t>()[0] = lastToken_;
  return targets_;
}

RnntDecoder::Step RnntDecoder::referenceStep(const std::shared_ptr<MLMultiArray>& encoderStep) const {
  const auto decoderOutput = decoderModel_->prediction(MLDictionaryFeatureProvider({
      {"targets", MLFeatureValue(targetsArray())},
      {"target_length", MLFeatureValue(targetLength_)},
      {"h_in", MLFeatureValue(hState_)},
      {"c_in", MLFeatureValue(cState_)},
  }));
  auto prediction = requireOutput(decoderOutput, "decoder", decoderOutputContract);
  // The joint model gets a single time column. When the prediction network returns several, as in
  // [1, 640, 2], the last one, here column 1, is used.
  if (prediction->shape()[2] >= 2) prediction = timeColumn(*prediction, prediction->shape()[2] - 1);
  const auto jointOutput = jointModel_->prediction(MLDictionaryFeatureProvider({
      {"encoder_step", MLFeatureValue(encoderStep)},
      {"decoder_step", MLFeatureValue(prediction)},
  }));
  // The state comes from the prediction network's run, and is kept by the caller only if the joint
  // model chose a real token.
  return readStep(jointOutput, decoderOutput);
}

RnntDecoder::Step RnntDecoder::fusedStep(const std::shared_ptr<MLMultiArray>& encoderStep) const {
  const auto output = fusedModel_->prediction(MLDictionaryFeatureProvider({
      {"targets", MLFeatureValue(targetsArray())},
      {"h_in", MLFeatureValue(hState_)},
      {"c_in", MLFeatureValue(cState_)},
      {"encoder_step", MLFeatureValue(encoderStep)},
  }));
  return readStep(output, output);
}

RnntDecoder::DecodeResult RnntDecoder::decodeWithEOU(const MLMultiArray& encoderOutput, std::int64_t skipFrames,
                                                     std::optional<std::int64_t> validOutLen, std::stop_token stop) {
  const auto& shape = encoderOutput.shape();
  if (encoderOutput.dataType() != MLMultiArrayDataType::float32 || shape.size() != 3 || shape[0] != 1) {
    throw ASRError::processingFailed("Encoder output is " +
                                     std::string(platform::ml::dataTypeName(encoderOutput.dataType())) + " " +
                                     encoderOutput.describeShape() + ", expected float32 [1, *, *]");
  }
  const std::int64_t frames = shape[2];
  // A validOutLen beyond the output is cut to the frames present: 5 frames with a limit of 4
  // decode frames 0 to 3, and 3 frames with the same limit decode all three. A limit of 0 decodes
  // nothing.
  const std::int64_t end = validOutLen ? std::min(frames, *validOutLen) : frames;
  DecodeResult result;
  for (std::int64_t t = std::max<std::int64_t>(skipFrames, 0); t < end; ++t) {
    const auto encoderStep = timeColumn(encoderOutput, t);
    // The same frame is asked again after a token, now with the updated state, until a blank or
    // the cap of two tokens. The cap keeps a model that never answers blank from holding the loop
    // on one frame.
    for (int symbols = 0; symbols < maxSymbolsPerStep; ++symbols) {
      platform::throwIfCancelled(stop.stop_requested());
      const Step step = fusedModel_ ? fusedStep(encoderStep) : referenceStep(encoderStep);
      // Tested before the token is stored, so the end-of-utterance id never appears in tokenIds;
      // tokens found earlier in the chunk are still returned.
      if (step.token == eouId) {
        result.eouDetected = true;
        return result;
      }
      if (step.token == blankId) break;
      result.tokenIds.push_back(step.token);
      result.tokenFrames.push_back(t);
      // Token and state move forward together, since the next step's prediction depends on both.
      // With answers 5, blank, 9, blank the result is tokens 5 and 9 at frames 0 and 1.
      lastToken_ = step.token;
      hState_ = step.h;
      cState_ = step.c;
    }
  }
  return result;
}

}  // namespace vocastrand::asr::streaming
