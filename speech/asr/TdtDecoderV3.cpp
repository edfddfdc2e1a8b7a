/*
 * Turns one window of encoder frames into timed tokens by greedy transducer decoding. Each step
 * pairs an encoder frame with the latest prediction output, and the joint network answers with a
 * token and a duration. A blank only moves time forward, while an accepted token is also fed back
 * through the prediction network, which overwrites LSTM arrays shared by the working copy and the
 * caller's state. Windows of one recording therefore have to be decoded in order on the same
 * state, one call at a time.
 */
#include "speech/asr/TdtDecoderV3.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "platform/core/DomainError.hpp"
#include "speech/asr/ASRError.hpp"
#include "speech/asr/EncoderFrameView.hpp"
#include "speech/asr/TdtModelInference.hpp"
#include "speech/foundation/ANEMemoryOptimizer.hpp"

namespace vocastrand::asr {

using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLFeatureValue;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using platform::ml::MLMultiArrayPtr;

namespace {

// Frames to skip on a fresh-looking carried state (time jump and adjustment both 0): two seconds
// of 80 ms frames.
constexpr std::int64_t repeatedStartFrames = 25;

// The finite check comes first because clamp would pass NaN through. Infinity also becomes 0, not
// 1, while a finite 1.2 becomes 1.
float safeProbability(float probability) {
  if (!std::isfinite(probability)) return 0;
  return std::clamp(probability, 0.0f, 1.0f);
}

// The prediction network run on one token at a time over the working state's arrays, which it
// overwrites in place (they are the outputs' backings, so the state holds the new arrays' values
// without taking them from the output). Inputs, provider and options are made once per decode
// call: the state's arrays stay the same objects for the whole call.
class PredictionStep {
 public:
  // The same arrays serve as h_in and h_out, so each run continues from the state the previous run
  // left, and two runs on one token advance the state twice.
  PredictionStep(const platform::ml::MLModel& model, const TdtDecoderState& working) : model_(model) {
    targets_ = MLMultiArray::make({1, 1}, MLMultiArrayDataType::int32);
    targetLength_ = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
    targetLength_->data<std::int32_t>()[0] = 1;
    inputs_.set("targets", targets_);
    inputs_.set("target_length", targetLength_);
    inputs_.set("h_in", working.hiddenState);
    inputs_.set("c_in", working.cellState);
    options_.outputBackings = {{"h_out", working.hiddenState}, {"c_out", working.cellState}};
  }

  // Runs the network on `token` and returns its "decoder" output (nullptr when it has none).
  MLMultiArrayPtr run(std::int64_t token) {
    targets_->data<std::int32_t>()[0] = static_cast<std::int32_t>(token);
    const auto output = model_.prediction(inputs_, options_);
    const auto decoder = output.featureValue(decoderKey_);
    return decoder ? decoder->multiArrayValue() : nullptr;
  }

  MLMultiArrayPtr runRequiringOutput(std::int64_t token) {
    MLMultiArrayPtr output = run(token);
    if (!output) throw ASRError::processingFailed("Invalid decoder output");
    return output;
  }

 private:
  const platform::ml::MLModel& model_;
  MLMultiArrayPtr targets_;
  MLMultiArrayPtr targetLength_;
  MLDictionaryFeatureProvider inputs_;
  platform::ml::MLPredictionOptions options_;
  const std::string decoderKey_ = "decoder";
};

}  // namespace

TdtDecoderV3::TdtDecoderV3(ASRConfig config, AppLogger logger) : config_(std::move(config)), logger_(std::move(logger)) {}

// Ids that applyEnglishBlocklist refuses as a label. The set is built on first use and lives until
// the program ends, so the returned reference stays valid.
const std::unordered_set<std::int64_t>& TdtDecoderV3::englishBlocklistIds() {
  static const std::unordered_set<std::int64_t> ids{
      506,  547,  575,  750,  924,  1050, 1103, 1180, 1491, 1502, 1535, 1647, 1714, 1842, 1868,
      1960, 1974, 1976, 2336, 2530, 2681, 2783, 3109, 3247, 3285, 3357, 3470, 3592, 3629, 4020,
      4223, 4250, 4333, 4384, 4396, 4421, 4611, 4908, 4980, 5726, 5831, 6167, 6843, 7603};
  return ids;
}

// Replaces label and score together, and only when the label's piece is outside the language's
// script and the top-K list offers a candidate. On every other path both keep their values, so a
// token in the wrong script survives when nothing can replace it.
void TdtDecoderV3::tokenLanguageFilter(std::int64_t& label, float& score, const std::vector<std::int32_t>* topKIds,
                                       const std::vector<float>* topKLogits, std::optional<Language> language,
                                       const TokenVocabulary* vocabulary, std::int64_t blankId) {
  if (label == blankId || !language || !vocabulary || !topKIds || !topKLogits) return;
  if (topKIds->empty() || vocabulary->empty()) return;
  // Without this check the narrowing cast could turn a large id into some other token's key.
  if (label < std::numeric_limits<int>::min() || label > std::numeric_limits<int>::max()) return;
  const auto entry = vocabulary->find(static_cast<int>(label));
  if (entry == vocabulary->end()) return;
  const Script wanted = script(*language);
  if (TokenLanguageFilter::pieceInScript(entry->second, wanted)) return;  // also an empty piece
  const auto candidate = TokenLanguageFilter::filterTopK(*topKIds, *topKLogits, *vocabulary, wanted);
  if (!candidate) return;
  label = candidate->tokenId;
  score = safeProbability(candidate->probability);
}

// Swaps a blocked label for the candidate with the highest logit that is not blank, not blocked,
// present in the vocabulary and in Latin script. If none qualifies, the blocked label stays.
void TdtDecoderV3::applyEnglishBlocklist(std::int64_t& label, float& score, const std::vector<std::int32_t>& topKIds,
                                         const std::vector<float>& topKLogits, const TokenVocabulary& vocabulary,
                                         std::int64_t blankId) {
  const auto& blocked = englishBlocklistIds();
  if (label == blankId || !blocked.contains(label)) return;
  // The lists are read in parallel, so only positions present in both are considered.
  const std::size_t n = std::min(topKIds.size(), topKLogits.size());
  if (n == 0) return;
  std::optional<std::size_t> kept;
  for (std::size_t i = 0; i < n; ++i) {
    const std::int64_t id = topKIds[i];
    if (id == blankId || blocked.contains(id)) continue;
    if (id < std::numeric_limits<int>::min() || id > std::numeric_limits<int>::max()) continue;
    const auto entry = vocabulary.find(static_cast<int>(id));
    if (entry == vocabulary.end()) continue;
    if (!TokenLanguageFilter::pieceInScript(entry->second, Script::latin)) continue;
    // The strict comparison keeps the earlier candidate when logits tie.
    if (!kept || topKLogits[i] > topKLogits[*kept]) kept = i;
  }
  if (!kept) return;
  // Softmax over the top-K logits alone. Subtracting the largest keeps every exponent at or below
  // 0, so exp cannot overflow. Logits 5, 4, 3 with the second kept give 0.368 / (1 + 0.368 +
  // 0.135), about 0.245.
  const float largest = *std::max_element(topKLogits.begin(), topKLogits.end());
  float sum = 0;
  for (const float logit : topKLogits) sum += std::exp(logit - largest);
  label = topKIds[*kept];
  score = sum > 0 ? std::exp(topKLogits[*kept] - largest) / sum : 0.0f;
}

// Picks a start frame, primes a fresh state, runs the main loop up to the window's end, flushes if
// this is the last window, and then writes the state back. An early return with an empty
// hypothesis leaves decoderState as it was, timeJump included.
TdtHypothesis TdtDecoderV3::decodeWithTimings(const TdtWindow& window, const platform::ml::MLModel& decoderModel,
                                              const platform::ml::MLModel& jointModel, TdtDecoderState& decoderState,
                                              std::stop_token stop) const {
  const TdtConfig& tdt = config_.tdtConfig;
  const std::int64_t blankId = tdt.blankId;
  const auto emptyHypothesis = [&] {
    TdtHypothesis empty;
    empty.decState = decoderState;
    return empty;
  };
  if (window.encoderSequenceLength < 2) return emptyHypothesis();

  // Every frame up to the window's end is read (most of them once per joint step): side by side.
  const EncoderFrameView frames =
      EncoderFrameView(window.encoderOutput, window.encoderSequenceLength, config_.encoderHiddenSize).frameMajor();
  // Encoder frames beyond the real audio are excluded from the main loop; only the final flush may
  // look at them.
  const std::int64_t frameCount = std::min(window.actualAudioFrames, window.encoderSequenceLength);
  const std::int64_t lastFrame = frameCount - 1;

  std::int64_t t = 0;
  if (window.initialTimeIndexOverride) {
    t = *window.initialTimeIndexOverride;
  } else if (!decoderState.timeJump) {
    t = window.contextFrameAdjustment;
  } else if (*decoderState.timeJump == 0 && window.contextFrameAdjustment == 0) {
    t = repeatedStartFrames;
  } else {
    // The jump tells how far the previous call ran past its window. A jump of 3 with an adjustment
    // of 5 starts at frame 8; with an adjustment of -5 the sum is negative and the start is frame
    // 0.
    t = std::max<std::int64_t>(0, *decoderState.timeJump + window.contextFrameAdjustment);
  }
  if (t >= frameCount) return emptyHypothesis();

  TdtHypothesis hypothesis;
  // A plain copy, so both states point to the same LSTM arrays and the network's in-place writes
  // reach the caller's state before the write-back.
  TdtDecoderState working = decoderState;
  TdtJointBuffers joint = TdtJointBuffers::make(config_.encoderHiddenSize, jointModel);
  PredictionStep predict(decoderModel, working);
  TdtJointDecision decision;
  std::optional<std::int64_t> currentToken = decoderState.lastToken;
  const bool needsTopK = window.language.has_value();
  const bool french = window.language == Language::french;

  // Priming: a state with neither a last token nor a predictor output starts from zeroed LSTM
  // arrays and the network's output for the blank token.
  if (!decoderState.lastToken && !decoderState.predictorOutput) {
    resetData(*working.hiddenState, 0);
    resetData(*working.cellState, 0);
    // During the call the live output sits in decoderState, not in working: prepareDecoderStep
    // reads it there and record replaces it there.
    decoderState.predictorOutput = predict.runRequiringOutput(blankId);
    working.predictorOutput = nullptr;
  }

  // The prediction output the next joint evaluation sees, copied into the joint's decoder input.
  const auto prepareDecoderStep = [&] {
    MLMultiArrayPtr output = decoderState.predictorOutput;
    // Reached when a carried state has a last token but no stored output; the network is then run
    // on that token.
    if (!output) output = predict.runRequiringOutput(currentToken.value_or(blankId));
    TdtModelInference::normalizeDecoderProjection(*output, joint.decoderStep);
  };
  // One joint evaluation with the filters applied: the token, its safe confidence and its frames.
  struct Step {
    std::int64_t token;
    float confidence;
    std::int64_t duration;
  };
  const auto evaluate = [&](std::int64_t frame, bool filtered) {
    // Checked before every joint run. The exception skips the write-back, so lastToken and
    // timeJump keep their earlier values.
    platform::throwIfCancelled(stop.stop_requested());
    TdtModelInference::runJointPrepared(frames, frame, jointModel, joint, needsTopK, decision);
    Step step{decision.token, safeProbability(decision.probability), 0};
    if (filtered) {
      const auto* ids = decision.hasTopK ? &decision.topKIds : nullptr;
      const auto* logits = decision.hasTopK ? &decision.topKLogits : nullptr;
      // The script filter goes first, so the French blocklist judges the label it leaves, which
      // may already be a replacement.
      tokenLanguageFilter(step.token, step.confidence, ids, logits, window.language, window.vocabulary, blankId);
      if (french && decision.hasTopK && window.vocabulary) {
        applyEnglishBlocklist(step.token, step.confidence, decision.topKIds, decision.topKLogits, *window.vocabulary,
                              blankId);
      }
    }
    // The duration comes from the joint's own decision even when a filter has replaced the token.
    step.duration = TdtDurationMapping::mapDurationBin(decision.durationBin, tdt.durationBins);
    return step;
  };
  // Suppressed tokens get no confidence or duration entry and add nothing to the score, yet they
  // still pass through the prediction network, so later tokens are decoded with them as context.
  // With a threshold of 110, a token at frame 109 is suppressed and one at 110 is emitted.
  const auto record = [&](std::int64_t token, std::int64_t globalFrame, float confidence, std::int64_t duration) {
    if (!window.emitTokensAfterGlobalFrame || globalFrame >= *window.emitTokensAfterGlobalFrame) {
      hypothesis.ySequence.push_back(token);
      hypothesis.timestamps.push_back(globalFrame);
      hypothesis.tokenConfidences.push_back(confidence);
      hypothesis.tokenDurations.push_back(duration);
      hypothesis.score += confidence;
    } else {
      hypothesis.suppressedTokens.push_back(token);
      hypothesis.suppressedTimestamps.push_back(globalFrame);
    }
    hypothesis.lastToken = token;
    currentToken = token;
    decoderState.predictorOutput = predict.runRequiringOutput(token);
  };

  std::int64_t symbolsAtFrame = 0;
  // -1 matches no frame index from 0 up, so the first token is never taken for a repeat.
  std::int64_t lastEmissionFrame = -1;
  std::int64_t tokenCount = 0;
  while (t < frameCount) {
    prepareDecoderStep();
    Step step = evaluate(std::min(t, lastFrame), true);
    const bool repeatsFrame = t == lastEmissionFrame && symbolsAtFrame > 0;
    // A second zero-duration token on the same frame is made to advance by one, so time cannot
    // stand still there.
    if (step.token != blankId && step.duration == 0 && repeatsFrame) step.duration = 1;
    // A blank must move at least one frame, because the prediction output stays the same and the
    // same frame would give the same answer again.
    std::int64_t advance = step.token == blankId ? (step.duration >= 2 ? step.duration : 1) : step.duration;
    std::int64_t next = t + advance;

    // A run of blanks reuses the prepared decoder input.
    while (step.token == blankId && next < frameCount) {
      // Only t and the joint result change here; the prediction network is not run, since blanks
      // are not fed back. The loop ends on a real token or when the next step would reach the
      // window's end.
      t = next;
      step = evaluate(std::min(t, lastFrame), true);
      advance = step.token == blankId ? std::max<std::int64_t>(step.duration, 1) : step.duration;
      next = t + advance;
    }
    if (next >= frameCount || step.token == blankId) {
      t = next;  // a token whose advance reaches the window's end is dropped
      continue;
    }
    // Suppressed tokens count too. With a limit of 150, the 151st token is discarded and ends the
    // main loop.
    if (++tokenCount > tdt.maxTokensPerChunk) {
      t = next;
      break;
    }
    record(step.token, window.globalFrameOffset + t, step.confidence, advance);

    if (t == lastEmissionFrame) {
      if (++symbolsAtFrame < tdt.maxSymbolsPerStep) {
        t = next;
        continue;
      }
    } else if (tdt.maxSymbolsPerStep > 1) {
      symbolsAtFrame = 1;
      lastEmissionFrame = t;
      t = next;
      continue;
    }
    symbolsAtFrame = 0;  // the frame has had its tokens: force an advance
    lastEmissionFrame = -1;
    // Moves one frame beyond the predicted advance but stays inside the window: with 50 frames,
    // next = 7 gives 8 and next = 49 stays 49.
    t = std::min(next + 1, lastFrame);
  }

  // Final flush: a last window re-reads its last frames for tokens its end cut off.
  if (window.isLastChunk && tdt.maxSymbolsPerStep >= 1 && tdt.consecutiveBlankLimit >= 1) {
    std::int64_t f = t;
    std::int64_t blanks = 0;
    const std::int64_t lastViewFrame = frames.count() - 1;
    for (std::int64_t i = 0; i < tdt.maxSymbolsPerStep; ++i) {
      prepareDecoderStep();
      std::int64_t frame = 0;
      // Cycles through the running position, the last audio frame and the one before it. With 50
      // audio frames and f at 50 in a 60-frame view, the frames read are 50, 49 and 48.
      switch (i % 3) {
        case 0: frame = std::min(lastViewFrame, f); break;
        case 1: frame = std::min(lastViewFrame, lastFrame); break;
        default: frame = std::min(lastViewFrame, std::max<std::int64_t>(0, frameCount - 2)); break;
      }
      // The flush takes the joint's token without the language filters.
      const Step step = evaluate(frame, false);
      if (step.token == blankId) {
        ++blanks;
      } else {
        // f can lie at or past the window's end, so the timestamp is held to the last audio frame.
        record(step.token, window.globalFrameOffset + std::min(lastFrame, f), step.confidence, step.duration);
        blanks = 0;
      }
      f = std::min(frameCount, f + std::max<std::int64_t>(step.duration, 1));
      if (blanks >= tdt.consecutiveBlankLimit) break;
    }
  }

  // Write back to the caller's state.
  decoderState.hiddenState = working.hiddenState;
  decoderState.cellState = working.cellState;
  decoderState.predictorOutput = working.predictorOutput;
  decoderState.lastToken = currentToken;
  if (currentToken) {
    const std::set<int>* punctuation = window.punctuationTokenIds;
    static const std::set<int> builtIn(ASRConstants::punctuationTokens().begin(),
                                       ASRConstants::punctuationTokens().end());
    if (!punctuation) punctuation = &builtIn;
    if (*currentToken >= std::numeric_limits<int>::min() && *currentToken <= std::numeric_limits<int>::max() &&
        punctuation->contains(static_cast<int>(*currentToken))) {
      decoderState.predictorOutput = nullptr;
    }
  }
  if (window.isLastChunk) {
    decoderState.timeJump.reset();
  } else {
    // With 50 frames and t ending at 53 the next window gets a jump of 3. The value is negative if
    // the token limit stopped the loop early.
    decoderState.timeJump = t - frameCount;
  }
  // The returned state shares its LSTM arrays with decoderState, so a later call on that state
  // changes them here as well; a lasting snapshot needs the deep copy.
  hypothesis.decState = std::move(working);
  return hypothesis;
}

}  // namespace vocastrand::asr
