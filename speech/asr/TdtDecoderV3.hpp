// The greedy token-and-duration transducer decoder: turns the encoder output of one audio window
// into tokens with global frame timestamps, durations and confidences. At each step the joint
// network picks a token and a duration class; a blank moves forward without output, a non-blank
// token is emitted, fed to the prediction network and moves forward by its duration (possibly
// zero, so several tokens can come out of one frame). The prediction network's state and the
// position overshoot carry over to the next window through the caller's TdtDecoderState.
//
// With a language, the joint's top-K candidates keep the output in that language's script, and
// for French a fixed list of token ids is replaced by the best Latin candidate outside it.
//
// One decoder and one state serve one call at a time. The call's arrays, input provider and
// output backings are made once per call; a joint step allocates none of them.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <stop_token>
#include <unordered_set>
#include <vector>

#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "speech/asr/ASRConfig.hpp"
#include "speech/asr/TdtDecoderState.hpp"
#include "speech/foundation/ASRConstants.hpp"
#include "speech/foundation/AppLogger.hpp"
#include "speech/foundation/TokenLanguageFilter.hpp"

namespace vocastrand::asr {

// What one decode call reads besides the models and the state.
struct TdtWindow {
  // float32, [1, hidden, T] or [1, T, hidden].
  platform::ml::MLMultiArrayPtr encoderOutput;
  std::int64_t encoderSequenceLength = 0;  // valid frames the encoder reports
  std::int64_t actualAudioFrames = 0;      // frames holding real audio rather than zero fill
  // Start frame when no override is given (added to the carried time jump).
  std::int64_t contextFrameAdjustment = 0;
  // The window ends the recording: run the final flush and clear the time jump.
  bool isLastChunk = false;
  std::int64_t globalFrameOffset = 0;  // added to every timestamp
  // Keep tokens in this language's script; absent turns filtering off and asks for no top-K.
  std::optional<Language> language;
  const TokenVocabulary* vocabulary = nullptr;
  // Tokens after which the carried predictor output is dropped; nullptr: {7883, 7956, 8020}.
  const std::set<int>* punctuationTokenIds = nullptr;
  // Tokens found at a global frame below this are suppressed instead of emitted.
  std::optional<std::int64_t> emitTokensAfterGlobalFrame;
  // The start frame, overriding the carried time jump.
  std::optional<std::int64_t> initialTimeIndexOverride;
};

class TdtDecoderV3 {
 public:
  explicit TdtDecoderV3(ASRConfig config, AppLogger logger = AppLogger("TDT"));

  const ASRConfig& config() const noexcept { return config_; }

  // Decodes one window. `decoderState` is updated in place (LSTM arrays, lastToken, predictor
  // output, time jump). Fails with ASRError::processingFailed (frame view, joint outputs, "Invalid
  // decoder output", "Duration bin index out of range: N"), the models' own prediction errors,
  // the allocation error, or platform::CancellationError when `stop` is requested (checked before
  // every joint evaluation). On failure the hypothesis is discarded; the state's arrays may
  // already hold newer values.
  TdtHypothesis decodeWithTimings(const TdtWindow& window, const platform::ml::MLModel& decoderModel,
                                  const platform::ml::MLModel& jointModel, TdtDecoderState& decoderState,
                                  std::stop_token stop = {}) const;

  // The script filter: when `label` (not blank) has vocabulary text that leaves the language's
  // script, it becomes the best top-K candidate inside the script and `score` that candidate's
  // softmax probability over the considered logits (0 when not finite, else clamped to [0, 1]).
  // Does nothing when anything it needs is absent or empty, or when no candidate qualifies.
  static void tokenLanguageFilter(std::int64_t& label, float& score, const std::vector<std::int32_t>* topKIds,
                                  const std::vector<float>* topKLogits, std::optional<Language> language,
                                  const TokenVocabulary* vocabulary, std::int64_t blankId);
  // The French blocklist: a label in englishBlocklistIds() becomes the highest-logit candidate
  // among the first min(ids, logits) that is not blank, not listed, has vocabulary text and stays
  // in the Latin script; its score is its softmax over every given logit (0 when the sum is not
  // positive). Nothing changes when no candidate qualifies.
  static void applyEnglishBlocklist(std::int64_t& label, float& score, const std::vector<std::int32_t>& topKIds,
                                    const std::vector<float>& topKLogits, const TokenVocabulary& vocabulary,
                                    std::int64_t blankId);
  // The 44 ids of the multilingual 8192-token vocabulary kept out of French output.
  static const std::unordered_set<std::int64_t>& englishBlocklistIds();

 private:
  ASRConfig config_;
  AppLogger logger_;
};

}  // namespace vocastrand::asr
