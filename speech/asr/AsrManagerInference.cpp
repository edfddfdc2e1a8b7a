// One model window through the Parakeet chain (preprocessor, encoder or ladder function, greedy TDT
// decoder), the retry of an empty decode under other length policies, and the two transcriptions
// built on them: a whole short input, and one stream window settled against the previous one.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "platform/core/DomainError.hpp"
#include "speech/asr/ASRError.hpp"
#include "speech/asr/AsrManager.hpp"
#include "speech/asr/ChunkProcessor.hpp"
#include "speech/asr/TdtDecoderV3.hpp"
#include "speech/foundation/MLArrayCache.hpp"
#include "speech/foundation/NumberText.hpp"
#include "speech/text/Utf8.hpp"

namespace vocastrand::asr {

using platform::ml::MLFeatureProvider;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using platform::ml::MLMultiArrayPtr;

namespace {

constexpr std::int64_t windowSamples = ASRConstants::maxModelSamples;
constexpr std::int64_t frameSamples = ASRConstants::samplesPerEncoderFrame;
// Serves two ends: shouldRecoverEmptyDecode refuses anything shorter, and runInference keeps at
// least this much audio before its frame rounding when it trims a tail. At the 16000 samples per
// second that the recovery log divides by, it is 2 seconds.
constexpr std::int64_t recoveryMinimumSamples = 32000;
constexpr std::int64_t trimmedTailSamples = 3200;
constexpr std::int64_t contextBackOffFrames = 5;
constexpr std::int64_t seamJitterFrames = 5;
constexpr std::int64_t seamToleranceFrames = 10;
constexpr std::int64_t repeatSearchTokens = 12;
constexpr std::int64_t carriedStateRepeatTolerance = 25;
constexpr std::int64_t restartedStateRepeatTolerance = 10;

// Ceiling division, so a partly filled last frame counts as a whole one; one sample past a frame
// boundary adds a frame, and zero samples give zero frames.
std::int64_t framesCovering(std::int64_t samples) { return (samples + frameSamples - 1) / frameSamples; }

// Copies the features into a map, so that slicingMel and declaringFullMelLength can replace one
// entry without touching the provider. A name whose value is absent is left out.
std::map<std::string, platform::ml::MLFeatureValue> allFeatures(const MLFeatureProvider& provider) {
  std::map<std::string, platform::ml::MLFeatureValue> features;
  for (const std::string& name : provider.featureNames()) {
    if (auto value = provider.featureValue(name)) features.emplace(name, std::move(*value));
  }
  return features;
}

// Gives null when the feature is missing, so each caller decides whether that is an error or a
// case to pass over.
MLMultiArrayPtr arrayFeature(const MLFeatureProvider& provider, const std::string& name) {
  const auto value = provider.featureValue(name);
  return value ? value->multiArrayValue() : nullptr;
}

std::string shapeText(const std::vector<std::int64_t>& shape) {
  std::string text = "[";
  for (std::size_t k = 0; k < shape.size(); ++k) text += (k == 0 ? "" : ", ") + std::to_string(shape[k]);
  return text + "]";
}

std::string sortedNames(const MLFeatureProvider& provider) {
  std::string text;
  for (const std::string& name : provider.featureNames()) text += (text.empty() ? "" : ", ") + name;
  return text;
}

// Hands the cached audio array back when the window is done, however it ends.
struct ReturnToCache {
  MLMultiArrayPtr array;
  // The array can be moved out even though runInference declares its instance const, because
  // constness of an object no longer applies inside its destructor.
  ~ReturnToCache() {
    if (array) sharedMLArrayCache().returnArray(std::move(array));
  }
};

// Tokens that were decoded but withheld count as heard speech, so a window whose tokens were all
// suppressed is not retried.
bool isEmptyDecode(const TdtHypothesis& hypothesis) {
  return hypothesis.ySequence.empty() && hypothesis.suppressedTokens.empty();
}

std::vector<int> tokenIds(const std::vector<std::int64_t>& tokens) { return {tokens.begin(), tokens.end()}; }

// An id the vocabulary lacks yields an empty string instead of being skipped. That keeps pieces
// and tokens index for index, which transcribeChunk needs when it uses a piece index on tokens and
// timestamps.
std::vector<std::string> piecesOf(const TokenVocabulary& vocabulary, const std::vector<int>& tokens) {
  std::vector<std::string> pieces;
  pieces.reserve(tokens.size());
  for (const int id : tokens) {
    const auto entry = vocabulary.find(id);
    pieces.push_back(entry != vocabulary.end() ? entry->second : std::string());
  }
  return pieces;
}

std::vector<std::int64_t> shifted(const std::vector<std::int64_t>& frames, std::int64_t offset) {
  std::vector<std::int64_t> moved(frames);
  for (auto& frame : moved) frame += offset;
  return moved;
}

// The count is clamped to the size, so dropping more than there is empties the vector. Only the
// upper end is clamped: a negative count must not be passed.
template <class Value>
void dropLeading(std::vector<Value>& values, std::int64_t count) {
  values.erase(values.begin(), values.begin() + std::min<std::int64_t>(count, static_cast<std::int64_t>(values.size())));
}

}  // namespace

// The order matters: recoveringInference tries these in turn and keeps the first credible decode.
// Single changes come first, combinations with the trimmed tail last.
const std::vector<InferenceLengthPolicy>& AsrManager::emptyDecodeRecoveryPolicies() {
  static const std::vector<InferenceLengthPolicy> policies{
      InferenceLengthPolicy::encoderFull, InferenceLengthPolicy::preprocessorFull, InferenceLengthPolicy::trimmedTail,
      InferenceLengthPolicy::encoderFull | InferenceLengthPolicy::trimmedTail,
      InferenceLengthPolicy::preprocessorFull | InferenceLengthPolicy::trimmedTail};
  return policies;
}

namespace {

// The count rounded up to whole frames when alignment is allowed and that stays within the window.
std::int64_t frameAlignedLength(std::int64_t count, bool allowAlignment) {
  const std::int64_t aligned = framesCovering(count) * frameSamples;
  // A count of two frames plus one sample becomes three frames. If those three frames would pass
  // the window, or the count is already whole, it is returned unchanged; it is never reduced.
  return allowAlignment && aligned > count && aligned <= windowSamples ? aligned : count;
}

}  // namespace

// Returns the samples with zeros appended up to the aligned length, together with that length.
// Since the aligned length is never below the input size, the resize only adds silence and cuts
// nothing.
std::pair<std::vector<float>, std::int64_t> AsrManager::frameAlignedAudio(const std::vector<float>& samples,
                                                                          bool allowAlignment) {
  const std::int64_t aligned = frameAlignedLength(static_cast<std::int64_t>(samples.size()), allowAlignment);
  std::vector<float> padded;
  padded.reserve(static_cast<std::size_t>(aligned));
  padded.assign(samples.begin(), samples.end());
  padded.resize(static_cast<std::size_t>(aligned), 0.0F);
  return {std::move(padded), aligned};
}

// Keeps the leading frames of the mel so that it fits a ladder function's length. A missing mel,
// one that is not three-dimensional or one already of that length passes through untouched. The
// declared mel_length is not changed here.
ZeroCopyFeatureProvider AsrManager::slicingMel(const MLFeatureProvider& provider, std::int64_t frames) {
  auto features = allFeatures(provider);
  const MLMultiArrayPtr mel = arrayFeature(provider, "mel");
  if (!mel || mel->shape().size() != 3 || mel->shape()[2] == frames) return ZeroCopyFeatureProvider(std::move(features));
  const auto& shape = mel->shape();
  // The copy below reads a single batch of floats and can only shorten, so a mel with fewer frames
  // than asked for is an error and is not padded.
  if (shape[0] != 1 || shape[2] < frames || frames < 0 || mel->dataType() != MLMultiArrayDataType::float32) {
    throw ASRError::processingFailed("Cannot slice mel " + shapeText(shape) + " of type " +
                                     std::to_string(platform::ml::dataTypeCode(mel->dataType())) + " to " +
                                     std::to_string(frames) + " frames");
  }
  const std::int64_t bins = shape[1];
  auto sliced = MLMultiArray::make({1, bins, frames}, MLMultiArrayDataType::float32);
  const float* source = mel->data<float>();
  float* destination = sliced->data<float>();
  // The source is walked by its own strides because its rows may be padded, while the new array is
  // filled densely. With 3 frames kept, bin 2 is written from element 6 but read from twice the
  // bin stride.
  const std::int64_t binStride = mel->strides()[1];
  const std::int64_t frameStride = mel->strides()[2];
  for (std::int64_t c = 0; c < bins; ++c) {
    const float* row = source + c * binStride;
    float* out = destination + c * frames;
    if (frameStride == 1) {
      std::copy(row, row + frames, out);
    } else {
      for (std::int64_t t = 0; t < frames; ++t) out[t] = row[t * frameStride];
    }
  }
  features["mel"] = platform::ml::MLFeatureValue(std::move(sliced));
  return ZeroCopyFeatureProvider(std::move(features));
}

// Makes the declared length equal to the mel's last dimension, so the encoder is told that every
// frame is valid, padding included. Without a usable mel or length the features are passed on as
// they are.
ZeroCopyFeatureProvider AsrManager::declaringFullMelLength(const MLFeatureProvider& provider) {
  auto features = allFeatures(provider);
  const MLMultiArrayPtr mel = arrayFeature(provider, "mel");
  const MLMultiArrayPtr melLength = arrayFeature(provider, "mel_length");
  if (!mel || !melLength || mel->shape().size() != 3 || melLength->count() < 1) {
    return ZeroCopyFeatureProvider(std::move(features));
  }
  // The length goes into a new array, because the existing one is still shared with the provider
  // it came from.
  auto declared = MLMultiArray::make(melLength->shape(), melLength->dataType());
  declared->setValue(0, static_cast<double>(mel->shape()[2]));
  features["mel_length"] = platform::ml::MLFeatureValue(std::move(declared));
  return ZeroCopyFeatureProvider(std::move(features));
}

// Collects what the encoder declares as inputs, taking each from the preprocessor's output first
// and from the original audio input second. A name found in neither throws, with both lists of
// names in the message.
ZeroCopyFeatureProvider AsrManager::prepareEncoderInput(const MLModel& encoder, const MLFeatureProvider& preprocessorOutput,
                                                        const MLFeatureProvider& originalInput) const {
  const auto& inputs = encoder.modelDescription().inputDescriptionsByName;
  std::map<std::string, platform::ml::MLFeatureValue> features;
  bool complete = true;
  for (const auto& [name, described] : inputs) {
    if (auto value = preprocessorOutput.featureValue(name)) {
      features.emplace(name, std::move(*value));
      continue;
    }
    complete = false;
    auto fallback = originalInput.featureValue(name);
    if (!fallback) {
      throw ASRError::processingFailed("Missing required encoder input: " + name + ". Available inputs: " +
                                       sortedNames(preprocessorOutput) + ", fallback inputs: " + sortedNames(originalInput));
    }
    features.emplace(name, std::move(*fallback));
  }
  // When the preprocessor covers every input, all of its features are handed over, even those the
  // encoder does not declare. Otherwise just the declared ones, gathered above, are passed.
  if (complete) return ZeroCopyFeatureProvider(allFeatures(preprocessorOutput));
  return ZeroCopyFeatureProvider(std::move(features));
}

// Runs one window through preprocessor, encoder and decoder under a single length policy, and
// advances decoderState as it decodes. It reads models and configuration without locking: mutex_
// must already be held, as it is on each path through recoveringInference.
AsrManager::WindowDecode AsrManager::runInference(PaddedSamples samples, const WindowInference& window,
                                                  InferenceLengthPolicy lengthPolicy, TdtDecoderState& decoderState,
                                                  std::stop_token stop) {
  const std::int64_t count = samples.count;
  const std::int64_t length = window.originalLength.value_or(count);
  const bool trimmed = contains(lengthPolicy, InferenceLengthPolicy::trimmedTail);
  std::int64_t effectiveLength = length;
  std::int64_t zeroFrom = 0;
  std::int64_t zeroTo = 0;
  if (trimmed) {
    // The tail is cut first, then the floor applied, then the result rounded down to whole frames.
    // A length of 40000 gives 36800 before rounding; 33000 would give 29800, so it is raised to
    // 32000.
    const std::int64_t cut = std::max(length - trimmedTailSamples, recoveryMinimumSamples) / frameSamples * frameSamples;
    // The span from the cut to the end of the declared audio is passed on as the range to zero. If
    // the cut lies at or past the window's count, both ends stay 0 and the range is empty.
    if (cut < count) {
      zeroFrom = cut;
      zeroTo = std::min(length, count);
    }
    effectiveLength = cut;
  }
  // Under this policy no length is passed at all. Combined with the trimmed tail, the cut
  // therefore acts through the zeroed range and the frame count given to the decoder, not through
  // the declared length.
  const bool preprocessorFull = contains(lengthPolicy, InferenceLengthPolicy::preprocessorFull);
  const auto input = preprocessorInputLocked(
      samples, preprocessorFull ? std::nullopt : std::optional<std::int32_t>(static_cast<std::int32_t>(effectiveLength)),
      zeroFrom, zeroTo, /*borrowSamples=*/true);
  // A view of the caller's samples stays theirs; a cached array goes back to the cache.
  MLMultiArrayPtr audio = arrayFeature(input, "audio_signal");
  if (audio && audio->dataPointer() == static_cast<const void*>(samples.samples.data())) audio = nullptr;
  // Must live until the function ends, since prepareEncoderInput may still take the audio from the
  // input. It is set up before the model check, so a throw there also returns the array.
  const ReturnToCache audioArray{std::move(audio)};

  if (!preprocessorModel_) throw ASRError::notInitialized();
  // Cancellation is checked right before each of the two predictions here, so a stop requested
  // during one takes effect only after it returns.
  platform::throwIfCancelled(stop.stop_requested());
  const auto& options = predictionOptionsLocked();
  const auto preprocessed = preprocessorModel_->prediction(input, options);

  // Stays empty when there is no separate encoder model; the preprocessor's own output is then
  // read as the encoder output.
  std::optional<platform::ml::MLDictionaryFeatureProvider> encoded;
  if (encoderModel_) {
    // With no declared length the maximum stands in, which keeps the search below from picking a
    // ladder function too short for the mel, and the full encoder is used.
    std::int64_t melLength = std::numeric_limits<std::int64_t>::max();
    if (const MLMultiArrayPtr declared = arrayFeature(preprocessed, "mel_length"); declared && declared->count() > 0) {
      melLength = static_cast<std::int64_t>(declared->value(0));
    }
    const EncoderLadderFunction* step = nullptr;
    // Takes the first function that is long enough, so the ladder has to run from short to long
    // for this to be the tightest fit. With steps of 500 and 1000 frames, a mel of 700 takes the
    // 1000 step; one of 1200 falls back to the full encoder.
    for (const auto& function : encoderLadder_) {
      if (function.melFrames >= melLength) {
        step = &function;
        break;
      }
    }
    const MLModel& encoder = step ? *step->model : *encoderModel_;
    ZeroCopyFeatureProvider encoderInput = prepareEncoderInput(encoder, preprocessed, input);
    // Slicing comes before the full length is declared. In the other order, the declared length
    // would be that of the uncut mel and exceed the frames the ladder function receives.
    if (step) encoderInput = slicingMel(encoderInput, step->melFrames);
    if (contains(lengthPolicy, InferenceLengthPolicy::encoderFull)) encoderInput = declaringFullMelLength(encoderInput);
    platform::throwIfCancelled(stop.stop_requested());
    encoded = encoder.prediction(encoderInput, options);
  }
  const MLFeatureProvider& encoderOutput = encoded ? static_cast<const MLFeatureProvider&>(*encoded) : preprocessed;
  const MLMultiArrayPtr frames = arrayFeature(encoderOutput, "encoder");
  if (!frames) throw ASRError::processingFailed("Invalid encoder output");
  const MLMultiArrayPtr frameCount = arrayFeature(encoderOutput, "encoder_length");
  if (!frameCount || frameCount->count() < 1) throw ASRError::processingFailed("Invalid encoder output length");
  const auto encoderSequenceLength = static_cast<std::int64_t>(frameCount->value(0));

  // A trimmed pass ignores the caller's frame count, which describes the untrimmed audio, and
  // would let the decoder run on into the zeroed tail.
  const std::int64_t audioFrames =
      trimmed ? framesCovering(effectiveLength) : window.actualAudioFrames.value_or(framesCovering(length));
  if (!asrModels_ || !decoderModel_ || !jointModel_) throw ASRError::notInitialized();

  const AsrModelVersion version = asrModels_->version;
  // Works on a copy, so the corrections for the loaded model's version last for this window and
  // leave config_ alone.
  ASRConfig config = config_;
  const auto rebuilt = [&](TdtConfig tdt, std::int64_t hiddenSize) {
    return ASRConfig(config.sampleRate, std::move(tdt), hiddenSize, config.parallelChunkConcurrency,
                     config.streamingEnabled, config.streamingThreshold, config.melChunkContextOverride,
                     config.dualDecodeArbitration, config.seamGapRepair, config.seamGapRepairMinGapSeconds,
                     config.seamTimingRealignment);
  };
  if (config.tdtConfig.blankId != blankId(version)) {
    TdtConfig tdt = config.tdtConfig;
    tdt.blankId = blankId(version);
    config = rebuilt(tdt, config.encoderHiddenSize);
  }
  // Reads the token settings from the local copy, so a blank id corrected just above is kept when
  // the hidden size is replaced.
  if (config.encoderHiddenSize != encoderHiddenSize(version)) config = rebuilt(config.tdtConfig, encoderHiddenSize(version));

  // The window holds plain pointers to the manager's vocabulary and punctuation set. They must not
  // change before the decode returns, which the held mutex_ ensures.
  TdtWindow decode;
  decode.encoderOutput = frames;
  decode.encoderSequenceLength = encoderSequenceLength;
  decode.actualAudioFrames = audioFrames;
  decode.contextFrameAdjustment = window.contextFrameAdjustment;
  decode.isLastChunk = window.isLastChunk;
  decode.globalFrameOffset = window.globalFrameOffset;
  decode.punctuationTokenIds = &punctuationTokenIds_;
  decode.emitTokensAfterGlobalFrame = window.emitTokensAfterGlobalFrame;
  decode.initialTimeIndexOverride = window.initialTimeIndexOverride;
  // The language hint and vocabulary are passed only to the v3 family. For other versions both
  // stay unset, and a given hint is merely logged as ignored.
  if (isV3Family(version)) {
    decode.language = window.language;
    decode.vocabulary = &vocabulary_;
  } else {
    // Comes after the blank id and hidden size were corrected, so the adaptation starts from
    // values that match the model.
    if (version != AsrModelVersion::tdtJa) config = TdtDecoderV2::adaptConfigForV2(config);
    if (window.language) {
      logger_.debug(version == AsrModelVersion::tdtJa
                        ? "Ignoring `language` hint for tdtJa: TokenLanguageFilter currently supports Latin/Cyrillic "
                          "only; Japanese output is always kept."
                        : "Ignoring `language` hint: script filtering requires the v3 joint decoder; loaded model is " +
                              std::string(caseName(version)) + ".");
    }
  }
  const TdtDecoderV3 decoder(std::move(config), AppLogger("TDT"));
  WindowDecode result;
  result.hypothesis = decoder.decodeWithTimings(decode, *decoderModel_, *jointModel_, decoderState, stop);
  result.encoderSequenceLength = encoderSequenceLength;
  return result;
}

// Treats the span as unpadded: its own size is the count.
bool AsrManager::shouldRecoverEmptyDecode(std::span<const float> samples, std::int64_t actualLength) {
  return shouldRecoverEmptyDecode(PaddedSamples{samples, static_cast<std::int64_t>(samples.size())}, actualLength);
}

// Decides whether an empty decode deserves retries: the audio must be long enough and its root
// mean square loud enough. Padding within the actual length dilutes the level.
bool AsrManager::shouldRecoverEmptyDecode(PaddedSamples window, std::int64_t actualLength) {
  const std::int64_t n = std::min(window.count, actualLength);
  if (n < recoveryMinimumSamples) return false;
  // The padding adds nothing to the sum, only to the count.
  const std::int64_t given = std::min(static_cast<std::int64_t>(window.samples.size()), n);
  double sum = 0;
  for (std::int64_t i = 0; i < given; ++i) {
    const float sample = window.samples[static_cast<std::size_t>(i)];
    sum += static_cast<double>(sample * sample);
  }
  // With 32000 samples counted but only 16000 given, all at 0.004, the level is about 0.0028 and
  // the retry is refused; without the padding it would be 0.004 and pass. The length check above
  // rules out a division by zero.
  return std::sqrt(sum / static_cast<double>(n)) >= static_cast<double>(0.003F);
}

bool AsrManager::recoveryIsCredible(const TdtHypothesis& hypothesis) {
  const auto& confidences = hypothesis.tokenConfidences;
  if (hypothesis.ySequence.size() < 2 || confidences.empty()) return false;
  float sum = 0;
  for (const float confidence : confidences) sum += confidence;
  return sum / static_cast<float>(confidences.size()) >= 0.7F;
}

// Decodes once with the actual length and, for v3 models, retries an empty result under the other
// policies. The first credible retry wins; if none is, the empty first decode is returned and
// decoderState stays as that decode left it. An exception in a retry propagates.
AsrManager::WindowDecode AsrManager::recoveringInference(PaddedSamples samples, const WindowInference& window,
                                                         TdtDecoderState& decoderState, std::stop_token stop) {
  const std::int64_t length = window.originalLength.value_or(samples.count);
  // The state before the first decode, for retries. Copying it costs two small arrays; whether the
  // audio deserves retries (a pass over every sample) is only asked once a decode came back empty.
  std::optional<TdtDecoderState> snapshot;
  if (asrModels_ && isV3Family(asrModels_->version)) snapshot.emplace(deepCopyFrom, decoderState);
  WindowDecode first = runInference(samples, window, InferenceLengthPolicy::actual, decoderState, stop);
  // The loudness test stands last because it reads every sample; the cheaper conditions settle
  // most calls before it.
  if (!isEmptyDecode(first.hypothesis) || !snapshot || !shouldRecoverEmptyDecode(samples, length)) return first;
  for (const InferenceLengthPolicy policy : emptyDecodeRecoveryPolicies()) {
    // Each retry starts from its own copy of the state before the first decode, so nothing from a
    // rejected attempt leaks into the next.
    TdtDecoderState retryState(deepCopyFrom, *snapshot);
    WindowDecode retry = runInference(samples, window, policy, retryState, stop);
    if (!recoveryIsCredible(retry.hypothesis)) continue;
    logger_.info("Empty decode of " + fixedDecimals(static_cast<double>(length) / 16000.0, 1) +
                 " s of speech recovered with the " + description(policy) + " length policy (#909): " +
                 std::to_string(retry.hypothesis.ySequence.size()) + " tokens");
    // Text and state must come from the same pass, since a following window may continue from this
    // state.
    decoderState = std::move(retryState);
    return retry;
  }
  return first;
}

// Takes the lock itself and declares no padding: the count is the number of samples given, so a
// caller that needs a full window must pad it beforehand.
AsrManager::WindowDecode AsrManager::executeMLInferenceWithTimings(const std::vector<float>& samples,
                                                                   const WindowInference& window,
                                                                   TdtDecoderState& decoderState, std::stop_token stop) {
  std::lock_guard lock(mutex_);
  return recoveringInference({samples, static_cast<std::int64_t>(samples.size())}, window, decoderState, stop);
}

ASRResult AsrManager::resultFrom(const TdtHypothesis& hypothesis, std::size_t sampleCount, double processingTime) {
  return resultFromTokensLocked(tokenIds(hypothesis.ySequence), hypothesis.timestamps, hypothesis.tokenConfidences,
                                hypothesis.tokenDurations, static_cast<std::int64_t>(sampleCount), processingTime);
}

// For callers that do not hold mutex_; code that already holds it uses the Locked form, as
// resultFrom does.
ASRResult AsrManager::resultFromTokens(const std::vector<int>& tokens, const std::vector<std::int64_t>& timestamps,
                                       const std::vector<float>& confidences,
                                       const std::vector<std::int64_t>& durations, std::int64_t sampleCount,
                                       double processingTime) {
  std::lock_guard lock(mutex_);
  return resultFromTokensLocked(tokens, timestamps, confidences, durations, sampleCount, processingTime);
}

ASRResult AsrManager::resultFromTokensLocked(const std::vector<int>& tokens,
                                             const std::vector<std::int64_t>& timestamps,
                                             const std::vector<float>& confidences,
                                             const std::vector<std::int64_t>& durations, std::int64_t sampleCount,
                                             double processingTime) {
  std::string text = textLocked(tokens);
  // Emptiness is judged on trimmed text, so a result of nothing but whitespace counts as empty for
  // the confidence. The text returned is not trimmed.
  const bool empty = text::trimWhitespaceAndNewlines(text).empty();
  const float confidence = calculateConfidence(static_cast<std::int64_t>(tokens.size()), empty, confidences);
  auto timings = tokenTimingsLocked(tokens, timestamps, confidences, durations);
  return ASRResult(std::move(text), confidence, static_cast<double>(sampleCount) / static_cast<double>(config_.sampleRate),
                   processingTime, std::move(timings));
}

// Checks availability and minimum length, then sends input beyond one window to the chunk driver
// and decodes the rest here under the lock. The long path does not touch the caller's
// decoderState.
ASRResult AsrManager::transcribeWithState(const std::vector<float>& samples, TdtDecoderState& decoderState,
                                          std::optional<Language> language, std::stop_token stop) {
  std::unique_lock lock(mutex_);
  if (!isAvailableLocked()) throw ASRError::notInitialized();
  const auto count = static_cast<std::int64_t>(samples.size());
  if (count < ASRConstants::minimumRequiredSamples(config_.sampleRate)) throw ASRError::invalidAudioData();
  const auto started = std::chrono::steady_clock::now();
  if (count > windowSamples) {
    // The driver decodes on this manager as worker 0 and reads its state: it runs unlocked.
    lock.unlock();
    const ChunkProcessor processor(std::make_shared<ArrayAudioSampleSource>(samples));
    return processor.process(*this, started, progressReporter(), language, stop);
  }

  // Whole frames when that stays within the window, then zeros up to the window.
  const PaddedSamples window{samples, windowSamples};
  const std::int64_t actualLength = frameAlignedLength(count, true);

  WindowInference request;
  request.originalLength = actualLength;
  request.isLastChunk = true;
  request.language = language;
  const WindowDecode decoded = recoveringInference(window, request, decoderState, stop);
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
  // Passes the size as given, not the aligned length, so the reported duration leaves out the
  // padding.
  return resultFrom(decoded.hypothesis, samples.size(), elapsed.count());
}

// Decodes one stream window and removes what repeats the previous one: first the word at the seam
// is settled, then a repeated run of tokens is dropped. Given previous tokens with timestamps, it
// replaces decoderState before decoding, so a failure leaves the caller with the reset state.
AsrManager::ChunkTranscription AsrManager::transcribeChunk(
    const std::vector<float>& samples, TdtDecoderState& decoderState, const std::vector<int>& previousTokens,
    const std::optional<std::vector<std::int64_t>>& previousTokenTimestamps, std::int64_t globalFrameOffset,
    bool isLastChunk, std::optional<Language> language, std::stop_token stop) {
  std::lock_guard lock(mutex_);
  // Too long a window is refused, not split, because seams are settled between calls and not
  // inside one.
  if (static_cast<std::int64_t>(samples.size()) > windowSamples) {
    throw ASRError::processingFailed("A window holds at most " + std::to_string(windowSamples) + " samples, not " +
                                     std::to_string(samples.size()));
  }
  const PaddedSamples window{samples, windowSamples};
  // Rounding up to whole frames is allowed only when there are no previous tokens; otherwise the
  // exact sample count is declared.
  const std::int64_t originalLength = frameAlignedLength(static_cast<std::int64_t>(samples.size()), previousTokens.empty());

  // Context restart: a fresh state that emits only after the previous window's last word.
  const bool restart = !previousTokens.empty() && previousTokenTimestamps.has_value();
  std::optional<std::int64_t> trailingWordStart;
  std::optional<std::int64_t> emitFrame;
  std::vector<std::string> previousPieces;
  if (restart) {
    const auto& previousFrames = *previousTokenTimestamps;
    std::int64_t anchor = 0;
    // The word start is an index into the tokens and is used on the timestamps too, so it is
    // looked up only when both have the same size. Otherwise the latest previous frame serves as
    // anchor, or 0 if there is none.
    if (previousFrames.size() == previousTokens.size()) {
      previousPieces = piecesOf(vocabulary_, previousTokens);
      trailingWordStart = trailingWordStartIndex(previousPieces);
    }
    if (trailingWordStart) {
      anchor = previousFrames[static_cast<std::size_t>(*trailingWordStart)];
    } else if (!previousFrames.empty()) {
      anchor = *std::max_element(previousFrames.begin(), previousFrames.end());
    }
    // Previous timestamps are global, but the result is relative to this window. An anchor at 210
    // with an offset of 150 gives 55; an anchor at 152 would give -3 and is raised to 0.
    emitFrame = std::max<std::int64_t>(0, anchor - globalFrameOffset - contextBackOffFrames);
    decoderState = TdtDecoderState(asrModels_ ? decoderLayers(asrModels_->version) : 2);
  }

  WindowInference request;
  request.originalLength = originalLength;
  request.isLastChunk = isLastChunk;
  request.language = language;
  if (restart) {
    request.emitTokensAfterGlobalFrame = emitFrame;
    request.initialTimeIndexOverride = 0;
  }
  const WindowDecode decoded = recoveringInference(window, request, decoderState, stop);
  const TdtHypothesis& hypothesis = decoded.hypothesis;

  ChunkTranscription result;
  // Tokens, timestamps and confidences run in parallel, so every later cut has to hit all three.
  // The timestamps stay relative to the window; global frames are made only in copies for
  // comparison.
  result.tokens = tokenIds(hypothesis.ySequence);
  result.timestamps = hypothesis.timestamps;
  result.confidences = hypothesis.tokenConfidences;
  result.encoderSequenceLength = decoded.encoderSequenceLength;

  std::vector<int> previous = previousTokens;
  std::optional<std::vector<std::int64_t>> previousFrames = previousTokenTimestamps;
  // A word start exists only if previous timestamps were given and match the tokens in number, so
  // they can be dereferenced here.
  if (trailingWordStart) {
    WindowSeam seam;
    seam.previousTokens = previousTokens;
    seam.previousTimestamps = *previousTokenTimestamps;
    seam.trailingWordStart = *trailingWordStart;
    seam.currentTokens = result.tokens;
    seam.currentTimestamps = shifted(result.timestamps, globalFrameOffset);
    seam.currentPieces = piecesOf(vocabulary_, result.tokens);
    seam.previousPieces = std::move(previousPieces);
    seam.suppressedPieces = piecesOf(vocabulary_, tokenIds(hypothesis.suppressedTokens));
    // Withheld tokens carry window frames like the emitted ones: the seam compares global frames.
    seam.suppressedTimestamps = shifted(hypothesis.suppressedTimestamps, globalFrameOffset);
    seam.jitterFrames = seamJitterFrames;
    seam.frameTolerance = seamToleranceFrames;
    const SeamDecision settled = reconcileFinalWindowSeam(seam);
    dropLeading(result.tokens, settled.droppedCurrent);
    dropLeading(result.timestamps, settled.droppedCurrent);
    dropLeading(result.confidences, settled.droppedCurrent);
    // The trailing word has been settled by the seam, so it is taken out of the local copies
    // before the repeat search. With 8 previous tokens and a word start of 6, the first 6 remain.
    previous.resize(static_cast<std::size_t>(*trailingWordStart));
    previousFrames->resize(static_cast<std::size_t>(*trailingWordStart));
    if (settled.droppedPrevious > 0 || settled.droppedCurrent > 0) {
      logger_.debug("Window seam: dropped " + std::to_string(settled.droppedPrevious) + " trailing previous token(s), " +
                    std::to_string(settled.droppedCurrent) + " leading current token(s)");
    }
    // The previous tokens are the caller's and are not changed here; the count tells the caller
    // how many to take off their end.
    result.droppedPreviousTokens = settled.droppedPrevious;
  }

  if (!previous.empty() && !result.tokens.empty()) {
    std::optional<std::vector<std::int64_t>> currentFrames;
    // Both sides are compared in global frames, and only when the previous window brought
    // timestamps.
    if (previousFrames) currentFrames = shifted(result.timestamps, globalFrameOffset);
    const auto [deduped, removed] = removeDuplicateTokenSequence(
        previous, result.tokens, repeatSearchTokens, previousFrames, currentFrames,
        restart ? restartedStateRepeatTolerance : carriedStateRepeatTolerance, punctuationTokenIds_);
    if (removed >= 1) {
      result.tokens = deduped;
      // Cutting the same number from the front keeps the three lists aligned, which relies on the
      // removed tokens being the leading ones.
      dropLeading(result.timestamps, removed);
      dropLeading(result.confidences, removed);
    }
  }
  return result;
}

}  // namespace vocastrand::asr
