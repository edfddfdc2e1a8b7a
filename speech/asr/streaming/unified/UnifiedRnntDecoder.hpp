#pragma once
// Greedy RNN-transducer decoding of Parakeet Unified encoder frames: an LSTM prediction network
// ("targets", "target_length", "h_in", "c_in" → "decoder", "h_out", "c_out") and a single-step joint
// decision ("encoder_step", "decoder_step" → "token_id" and, when the model has it, "token_prob")
// that picks the token itself. The prediction network's state and the last emitted token are kept
// between calls, so a stream is decoded window by window.
//
// One instance per recognizer, used under the recognizer's lock (not thread-safe itself).
#include <cstdint>
#include <memory>
#include <stop_token>
#include <vector>

#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "speech/asr/streaming/unified/UnifiedConfig.hpp"

namespace vocastrand::asr::streaming {

class UnifiedRnntDecoder {
 public:
  struct Emission {
    std::int64_t token = 0;
    std::int64_t frame = 0;  // absolute encoder frame
    float prob = 0;          // the joint decision's probability (0 when it gives none)
    bool operator==(const Emission&) const = default;
  };

  // Zero states of [decoderLayers, 1, decoderHidden], last token blank.
  UnifiedRnntDecoder(std::shared_ptr<platform::ml::MLModel> decoderModel,
                     std::shared_ptr<platform::ml::MLModel> jointDecisionModel, UnifiedConfig config);

  // New zero states, last token blank.
  void reset();

  // Decodes frames [frameBegin, frameEnd) of `encoded` (float32 [1, D, T]), numbering emissions
  // from globalFrameOffset. The prediction network runs once first (also for an empty range);
  // per frame at most maxSymbolsPerFrame non-blank tokens. Throws ASRError::processingFailed for a
  // missing or malformed output ("Unified decoder failed", "Unified joint decision missing
  // token_id") or an encoder output that is not float32 [1, D, T] with the range inside it, the
  // models' errors as they are, and platform::CancellationError when `stop` is requested (checked
  // before each joint run). A call that throws leaves the state as it was before it.
  std::vector<Emission> decode(const platform::ml::MLMultiArray& encoded, std::int64_t frameBegin,
                               std::int64_t frameEnd, std::int64_t globalFrameOffset, std::stop_token stop = {});

  std::int32_t lastToken() const noexcept { return lastToken_; }
  const platform::ml::MLMultiArray& hState() const noexcept { return *hState_; }
  const platform::ml::MLMultiArray& cState() const noexcept { return *cState_; }
  const UnifiedConfig& config() const noexcept { return config_; }

 private:
  using Array = std::shared_ptr<platform::ml::MLMultiArray>;
  struct DecoderStep {
    Array decoderOutput;
    Array hOut;
    Array cOut;
  };
  Array zeroState() const;
  DecoderStep runDecoder(std::int32_t token, const Array& h, const Array& c) const;
  // Frame `timeIndex` of the encoder output as a new [1, D, 1] array, read through the output's
  // own strides of its feature and time axes.
  static Array extractEncoderStep(const platform::ml::MLMultiArray& encoded, std::int64_t timeIndex);

  std::shared_ptr<platform::ml::MLModel> decoderModel_;
  std::shared_ptr<platform::ml::MLModel> jointDecisionModel_;
  UnifiedConfig config_;
  Array hState_;
  Array cState_;
  std::int32_t lastToken_;
};

}  // namespace vocastrand::asr::streaming
