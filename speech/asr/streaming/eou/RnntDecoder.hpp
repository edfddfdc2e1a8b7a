#pragma once
// Greedy RNN-transducer decoding of one streaming chunk for the Parakeet end-of-utterance models:
// carries the prediction network's LSTM state and last emitted token from chunk to chunk, emits at
// most two tokens per encoder frame, and stops the chunk when the joint chooses the end-of-utterance
// token. One decoding step runs either the prediction network and then the joint decision (the
// reference path, two model runs) or one fused model (one run); both give the same tokens.
//
// One instance per stream, used by its owner under the owner's lock (not thread-safe itself).
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/ml/MLFeature.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "speech/foundation/TypedError.hpp"

namespace vocastrand::asr::streaming {

enum class RnntDecoderErrorKind { missingOutput };

class RnntDecoderError : public ErrorFamily<RnntDecoderErrorKind> {
 public:
  // "RNNT decoder missing expected output: " + name.
  static RnntDecoderError missingOutput(const std::string& name);
  const std::string& name() const noexcept { return name_; }
  std::string textForm() const override;

 private:
  RnntDecoderError(Kind kind, std::string description) : ErrorFamily(kind, std::move(description)) {}
  std::string name_;
};

class RnntDecoder {
 public:
  static constexpr std::int32_t blankId = 1026;
  static constexpr std::int32_t eouId = 1024;
  static constexpr int maxSymbolsPerStep = 2;
  static constexpr std::int64_t hiddenSize = 640;
  static constexpr std::int64_t layers = 1;

  struct DecodeResult {
    std::vector<std::int64_t> tokenIds;
    std::vector<std::int64_t> tokenFrames;  // encoder frame of each token
    bool eouDetected = false;
  };

  // The prediction network ("targets", "target_length", "h_in", "c_in" → "decoder", "h_out",
  // "c_out"), the joint decision ("encoder_step", "decoder_step" → "token_id") and optionally their
  // fused form ("targets", "h_in", "c_in", "encoder_step" → "token_id", "h_out", "c_out"); when the
  // fused model is given every step uses it.
  RnntDecoder(std::shared_ptr<platform::ml::MLModel> decoderModel, std::shared_ptr<platform::ml::MLModel> jointModel,
              std::shared_ptr<platform::ml::MLModel> fusedModel = nullptr);

  bool usesFusedModel() const noexcept { return fusedModel_ != nullptr; }

  // Zero state, last token = blank (the start symbol).
  void resetState();

  // Decodes frames skipFrames ... min(T, validOutLen) - 1 of `encoderOutput` (float32 [1, H, T]).
  // An end-of-utterance step ends the chunk at once and, like a blank step, leaves the state as it
  // was. Throws RnntDecoderError for a missing output, ASRError::processingFailed for an output or
  // encoder output of the wrong shape or type, and the model's error when a run fails (the steps
  // taken before it keep their state updates). `stop` is checked before each step: a stopped chunk
  // throws platform::CancellationError, like a failed run.
  DecodeResult decodeWithEOU(const platform::ml::MLMultiArray& encoderOutput, std::int64_t skipFrames = 0,
                             std::optional<std::int64_t> validOutLen = std::nullopt, std::stop_token stop = {});

  // The carried state (arrays are replaced, never written in place, so a copy is a snapshot).
  struct State {
    std::shared_ptr<platform::ml::MLMultiArray> h;
    std::shared_ptr<platform::ml::MLMultiArray> c;
    std::int32_t lastToken = blankId;
  };
  State state() const { return {hState_, cState_, lastToken_}; }
  void restore(State state) {
    hState_ = std::move(state.h);
    cState_ = std::move(state.c);
    lastToken_ = state.lastToken;
  }

  std::int32_t lastToken() const noexcept { return lastToken_; }
  const platform::ml::MLMultiArray& hState() const noexcept { return *hState_; }
  const platform::ml::MLMultiArray& cState() const noexcept { return *cState_; }

 private:
  struct Step {
    std::int32_t token = 0;
    std::shared_ptr<platform::ml::MLMultiArray> h;
    std::shared_ptr<platform::ml::MLMultiArray> c;
  };
  Step referenceStep(const std::shared_ptr<platform::ml::MLMultiArray>& encoderStep) const;
  Step fusedStep(const std::shared_ptr<platform::ml::MLMultiArray>& encoderStep) const;
  // "token_id" element 0 of one output, "h_out" and "c_out" of another (the same for the fused path).
  static Step readStep(const platform::ml::MLFeatureProvider& tokenOutput,
                       const platform::ml::MLFeatureProvider& stateOutput);
  // "targets" holding the last token (an input array the decoder keeps and rewrites each step: the
  // runtime never hands out an output that shares an input's storage unless asked to).
  const std::shared_ptr<platform::ml::MLMultiArray>& targetsArray() const;

  std::shared_ptr<platform::ml::MLModel> decoderModel_;
  std::shared_ptr<platform::ml::MLModel> jointModel_;
  std::shared_ptr<platform::ml::MLModel> fusedModel_;
  std::shared_ptr<platform::ml::MLMultiArray> hState_;
  std::shared_ptr<platform::ml::MLMultiArray> cState_;
  std::int32_t lastToken_ = blankId;
  std::shared_ptr<platform::ml::MLMultiArray> targets_;       // [1, 1] int32
  std::shared_ptr<platform::ml::MLMultiArray> targetLength_;  // [1] int32 holding 1
};

}  // namespace vocastrand::asr::streaming
