#pragma once
// Runs the speech-enhancement model over microphone and reference audio (16 kHz mono float) that
// arrives in pieces of any length. Samples are buffered until a whole block of `samplesPerCall`
// is there; the model runs once per block with the recurrent state tensors of the previous block;
// the model's 256-sample output delay is compensated, so within a clip output sample k belongs to
// input sample k and, once flushed, as many samples come out as went in.
//
// A clip runs from construction (or the end of the last clip) to a successful flush(), a reset(),
// or a failed enhance()/flush(); the next clip starts from zero state.
//
// Model contract: inputs "mic" and "ref" of one shape whose element count is samplesPerCall;
// one state per input "in_<name>" with a matching output "out_<name>"; output "enhanced" (read as
// samplesPerCall floats).
//
// enhance, flush and reset take turns first-come-first-served (LocalVqeTurnQueue), also across the
// model calls; a caller cancelled (stop token) while queued leaves without running and fails with
// platform::CancellationError, one cancelled during model work ends the clip. Streams share only
// their read-only model.
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/ml/MLModel.hpp"
#include "speech/aux/LocalVqeTurnQueue.hpp"
#include "speech/aux/LocalVqeTypes.hpp"

namespace vocastrand::aux {

class LocalVqeStream {
 public:
  static constexpr std::int64_t outputDelaySamples = 256;

  // Validates the model's tensors; throws LocalVqeError::modelLoadingFailed.
  LocalVqeStream(std::shared_ptr<platform::ml::MLModel> model, std::int64_t samplesPerCall);

  std::int64_t samplesPerCall() const noexcept { return samplesPerCall_; }
  std::size_t stateCount() const noexcept { return stateNames_.size(); }

  // Enhanced samples that are ready (possibly none). Unequal lengths throw lengthMismatch before
  // anything changes.
  std::vector<float> enhance(std::span<const float> mic, std::span<const float> reference, std::stop_token stop = {});
  // The rest of the clip's output; ends the clip.
  std::vector<float> flush(std::stop_token stop = {});
  // Ends the clip without output.
  void reset(std::stop_token stop = {});

 private:
  template <class Body>
  auto exclusive(std::stop_token stop, Body&& body);
  std::vector<float> enhanceExclusive(std::span<const float> mic, std::span<const float> reference,
                                      std::stop_token stop);
  std::vector<float> flushExclusive(std::stop_token stop);
  std::vector<float> emit(std::vector<float> samples);
  std::vector<float> runBlocks(std::size_t blocks, std::stop_token stop);
  std::vector<float> runCall(std::span<const float> mic, std::span<const float> reference, std::stop_token stop);
  void zeroStates();
  void clearClip();

  std::shared_ptr<platform::ml::MLModel> model_;
  std::int64_t samplesPerCall_;
  std::shared_ptr<platform::ml::MLMultiArray> micInput_;
  std::shared_ptr<platform::ml::MLMultiArray> refInput_;
  std::vector<std::string> stateNames_;  // ascending
  std::map<std::string, std::vector<std::int64_t>> stateShapes_;
  std::map<std::string, std::shared_ptr<platform::ml::MLMultiArray>> states_;  // empty: zero state
  std::vector<float> pendingMic_;
  std::vector<float> pendingRef_;
  std::int64_t leadingSamplesToDrop_ = outputDelaySamples;
  std::int64_t samplesIn_ = 0;
  std::int64_t samplesOut_ = 0;
  LocalVqeTurnQueue turns_;  // guards everything above that changes
};

}  // namespace vocastrand::aux
