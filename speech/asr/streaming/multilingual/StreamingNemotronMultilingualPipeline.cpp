// The multilingual recognizer's chunk pipeline: silent-chunk gate, mel features with the previous
// chunk's mel tail in front, the cache-aware encoder (plain or stateful), and the greedy per-frame
// transducer loop over the fused or bare decode paths, with token timings and the language tag.
#include <chrono>
#include <cstring>
#include <limits>

#include "platform/core/DomainError.hpp"
#include "platform/ml/HalfConversion.hpp"
#include "speech/asr/ASRError.hpp"
#include "speech/asr/common/ModelOutputs.hpp"
#include "speech/asr/streaming/StreamingAsrUtils.hpp"
#include "speech/asr/streaming/multilingual/NemotronMultilingualBuffers.hpp"
#include "speech/asr/streaming/multilingual/NemotronMultilingualEnvironment.hpp"
#include "speech/asr/streaming/multilingual/StreamingNemotronMultilingualAsrManager.hpp"

namespace vocastrand::asr::streaming {

using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLFeatureValue;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using platform::ml::MLPredictionOptions;
namespace Buffers = NemotronMultilingualBuffers;

namespace {

constexpr int maxSymbolsPerFrame = 10;

std::uint64_t monotonicNanoseconds() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

const MLPredictionOptions& optionsOrDefault(const std::optional<MLPredictionOptions>& options) {
  static const MLPredictionOptions fresh;
  return options ? *options : fresh;
}

std::shared_ptr<MLMultiArray> int32Scalar(std::int64_t value, std::vector<std::int64_t> shape) {
  if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
    throw ASRError::processingFailed("Nemotron multilingual input value " + std::to_string(value) +
                                     " does not fit 32 bits");
  }
  auto array = MLMultiArray::make(std::move(shape), MLMultiArrayDataType::int32);
  array->data<std::int32_t>()[0] = static_cast<std::int32_t>(value);
  return array;
}

// A float16 array read as float32: a new dense float32 array of the same shape.
std::shared_ptr<MLMultiArray> widened(const MLMultiArray& half) {
  auto wide = MLMultiArray::make(half.shape(), MLMultiArrayDataType::float32);
  if (half.isDense()) {
    platform::ml::convertHalvesToFloats(half.data<std::uint16_t>(), wide->data<float>(),
                                        static_cast<std::size_t>(half.count()));
  } else {
    float* out = wide->data<float>();
    for (std::int64_t i = 0; i < half.count(); ++i) out[i] = static_cast<float>(half[i]);
  }
  return wide;
}

// A required output of a decode step: the path's message when it is absent, an error naming it
// when it breaks the contract.
std::shared_ptr<MLMultiArray> stepOutput(const platform::ml::MLFeatureProvider& output, const std::string& name,
                                         const OutputContract& contract, const char* failure) {
  auto array = checkedOutput(output, name, contract);
  if (!array) throw ASRError::processingFailed(failure);
  return array;
}

std::span<const float> denseLogits(const MLMultiArray& logits) {
  if (!logits.isDense()) throw ASRError::processingFailed("Model output \"logits\" is not laid out densely");
  return {logits.data<float>(), static_cast<std::size_t>(logits.count())};
}

}  // namespace

struct StreamingNemotronMultilingualAsrManager::ChunkStart {
  std::size_t tokenCount = 0;
  std::size_t timingCount = 0;
  std::shared_ptr<MLMultiArray> cacheChannel;
  std::shared_ptr<MLMultiArray> cacheTime;
  std::shared_ptr<MLMultiArray> cacheLen;
  std::shared_ptr<MLMultiArray> melCache;
  std::shared_ptr<MLMultiArray> hState;
  std::shared_ptr<MLMultiArray> cState;
  std::int32_t lastToken = 0;
  std::optional<std::string> firstDetectedLanguage;
  std::int64_t vadConsecutiveLowChunks = 0;
  std::optional<std::u32string> biasMatchState;
  bool encoderStateSaved = false;
};

struct StreamingNemotronMultilingualAsrManager::Encoded {
  std::shared_ptr<MLMultiArray> encoded;    // float32 [1, encoderDim, frames]
  std::shared_ptr<MLMultiArray> projected;  // float32 [1, frames, projectedWidth], or none
  std::int64_t frames = 0;
};

struct StreamingNemotronMultilingualAsrManager::StepResult {
  std::int64_t token = 0;
  std::shared_ptr<MLMultiArray> h;
  std::shared_ptr<MLMultiArray> c;
};

StreamingNemotronMultilingualAsrManager::ChunkStart StreamingNemotronMultilingualAsrManager::noteChunkStartLocked() {
  ChunkStart start;
  start.tokenCount = accumulatedTokenIds_.size();
  start.timingCount = accumulatedTokenTimings_.size();
  start.cacheChannel = cacheChannel_;
  start.cacheTime = cacheTime_;
  start.cacheLen = cacheLen_;
  start.melCache = melCache_;
  start.hState = hState_;
  start.cState = cState_;
  start.lastToken = lastToken_;
  start.firstDetectedLanguage = firstDetectedLanguage_;
  start.vadConsecutiveLowChunks = vadConsecutiveLowChunks_;
  if (vocabularyBias_) start.biasMatchState = vocabularyBias_->matchState();
  return start;
}

void StreamingNemotronMultilingualAsrManager::restoreChunkStartLocked(ChunkStart& start) {
  accumulatedTokenIds_.resize(start.tokenCount);
  accumulatedTokenTimings_.resize(start.timingCount);
  cacheChannel_ = std::move(start.cacheChannel);
  cacheTime_ = std::move(start.cacheTime);
  cacheLen_ = std::move(start.cacheLen);
  melCache_ = std::move(start.melCache);
  hState_ = std::move(start.hState);
  cState_ = std::move(start.cState);
  lastToken_ = start.lastToken;
  firstDetectedLanguage_ = std::move(start.firstDetectedLanguage);
  vadConsecutiveLowChunks_ = start.vadConsecutiveLowChunks;
  if (vocabularyBias_ && start.biasMatchState) vocabularyBias_->restoreMatchState(std::move(*start.biasMatchState));
  if (start.encoderStateSaved && encoderState_) {
    std::size_t i = 0;
    for (const auto& name : encoderState_->stateNames()) {
      const auto bytes = encoderState_->multiArray(name)->bytes();
      std::memcpy(bytes.data(), encoderStateSnapshot_[i++].data(), bytes.size());
    }
  }
}

void StreamingNemotronMultilingualAsrManager::processChunkLocked(std::span<const float> samples, Notices& notices,
                                                                 std::stop_token stop) {
  // A stateful encoder keeps its channel and time caches in its state: the stream holds only the
  // length.
  const bool stateful = encoderState_ && encoderIsStatefulLocked();
  if (!melExtractor_ || !models_.encoder || !cacheLen_ || (!stateful && (!cacheChannel_ || !cacheTime_)) ||
      !hState_ || !cState_ || !tokenizer_) {
    throw ASRError::notInitialized();
  }
  platform::throwIfCancelled(stop.stop_requested());
  ChunkStart start = noteChunkStartLocked();
  try {
    if (countChunkAndGateLocked(samples)) return;
    if (stateful) {
      // The encoder updates its state in place: keep a copy to put back if the chunk fails.
      const auto names = encoderState_->stateNames();
      encoderStateSnapshot_.resize(names.size());
      std::size_t i = 0;
      for (const auto& name : names) {
        const auto bytes = encoderState_->multiArray(name)->bytes();
        encoderStateSnapshot_[i++].assign(bytes.begin(), bytes.end());
      }
      start.encoderStateSaved = true;
    }
    const Encoded encoded = encodeChunkLocked(samples);
    const std::uint64_t decodeStart = monotonicNanoseconds();
    std::vector<std::int64_t> newTokens;
    decodeFramesLocked(encoded, newTokens, stop);
    counters_.decNanos += monotonicNanoseconds() - decodeStart;
    if (!newTokens.empty()) publishPartialTranscriptLocked(notices, false);
    absoluteFrameBase_ += encoded.frames;
    ++processedChunks_;
  } catch (...) {
    restoreChunkStartLocked(start);
    throw;
  }
}

StreamingNemotronMultilingualAsrManager::Encoded StreamingNemotronMultilingualAsrManager::encodeChunkLocked(
    std::span<const float> samples) {
  const bool stateful = encoderState_ && encoderIsStatefulLocked();
  const std::uint64_t melStart = monotonicNanoseconds();
  const auto mel = melExtractor_->melSpectrogram(std::vector<float>(samples.begin(), samples.end()));
  counters_.prepNanos += monotonicNanoseconds() - melStart;

  const std::uint64_t encoderStart = monotonicNanoseconds();
  MLDictionaryFeatureProvider features(std::map<std::string, MLFeatureValue>{
      {"mel", Buffers::prependMelCache(melCache_.get(), *mel, config_.totalMelFrames, config_.melFeatures,
                                       config_.preEncodeCache)},
      {"mel_length", int32Scalar(config_.totalMelFrames, {1})},
      {"cache_len", cacheLen_},
      {"prompt_id", int32Scalar(currentPromptId_, {1})},
  });
  const MLPredictionOptions& options = optionsOrDefault(encoderPredictionOptions_);
  platform::ml::MLDictionaryFeatureProvider output;
  if (stateful) {
    output = models_.encoder->prediction(features, *encoderState_, options);
  } else {
    features.set("cache_channel", cacheChannel_);
    features.set("cache_time", cacheTime_);
    output = models_.encoder->prediction(features, options);
  }
  // The caches first: each one present replaces its field (the arrays are replaced, never written).
  const auto carried = [&](const char* name, std::shared_ptr<MLMultiArray>& cache) {
    if (auto next = checkedOutput(output, name, OutputContract{cache->dataType(), cache->shape(), 1})) {
      cache = std::move(next);
    }
  };
  if (!stateful) {
    carried("cache_channel_out", cacheChannel_);
    carried("cache_time_out", cacheTime_);
  }
  carried("cache_len_out", cacheLen_);

  Encoded result;
  result.encoded = checkedOutput(
      output, "encoded",
      OutputContract{MLMultiArrayDataType::float32, {1, config_.encoderDim, OutputContract::anyExtent}, 0});
  if (!result.encoded) throw ASRError::processingFailed("Encoder failed to produce output");
  result.frames = result.encoded->shape()[2];
  result.projected = checkedOutput(output, "encoder_proj",
                                   OutputContract{MLMultiArrayDataType::float32, {1, result.frames, projectedWidth}, 0}
                                       .orElementType(MLMultiArrayDataType::float16));
  if (result.projected && result.projected->dataType() == MLMultiArrayDataType::float16) {
    result.projected = widened(*result.projected);
  }
  counters_.encNanos += monotonicNanoseconds() - encoderStart;
  melCache_ = Buffers::extractMelCache(*mel, config_.melFeatures, config_.preEncodeCache);
  return result;
}

void StreamingNemotronMultilingualAsrManager::decodeFramesLocked(const Encoded& encoded,
                                                                 std::vector<std::int64_t>& newTokens,
                                                                 std::stop_token stop) {
  auto h = hState_;
  auto c = cState_;
  std::int32_t token = lastToken_;
  for (std::int64_t t = 0; t < encoded.frames; ++t) {
    std::shared_ptr<MLMultiArray> encoderStep;
    if (encoderStepBuf_) {
      Buffers::fillEncoderStep(*encoderStepBuf_, *encoded.encoded, t);
      encoderStep = encoderStepBuf_;
    } else {
      encoderStep = Buffers::extractEncoderStep(*encoded.encoded, t);
    }
    std::shared_ptr<MLMultiArray> projectedStep;
    if (encoded.projected && models_.decoderJointNoEncProj) {
      if (encoderProjStepBuf_) {
        Buffers::fillEncoderProjStep(*encoderProjStepBuf_, *encoded.projected, t);
        projectedStep = encoderProjStepBuf_;
      } else {
        projectedStep = Buffers::extractEncoderProjStep(*encoded.projected, t);
      }
    }
    const bool reuseTokenBuffers = !NemotronMultilingualEnvironment::tokenPreallocDisabled();
    for (int symbols = 0; symbols < maxSymbolsPerFrame; ++symbols) {
      platform::throwIfCancelled(stop.stop_requested());
      StepResult step = decodeStepLocked(token, h, c, encoderStep, projectedStep, reuseTokenBuffers);
      if (step.token == config_.blankIdx) break;
      if (step.token < std::numeric_limits<std::int32_t>::min() || step.token > std::numeric_limits<std::int32_t>::max()) {
        throw ASRError::processingFailed("Nemotron multilingual token id " + std::to_string(step.token) +
                                         " does not fit 32 bits");
      }
      newTokens.push_back(step.token);
      accumulatedTokenIds_.push_back(step.token);
      appendTokenTimingLocked(step.token, t);
      h = std::move(step.h);
      c = std::move(step.c);
      token = static_cast<std::int32_t>(step.token);
      if (config_.langTagTokenIds.contains(step.token)) {
        if (const auto piece = tokenizerPieceLocked(step.token); piece && !firstDetectedLanguage_) {
          firstDetectedLanguage_ = NemotronMultilingualTokenizer::stripAngleBrackets(*piece);
        }
      }
    }
  }
  lastToken_ = token;
  hState_ = std::move(h);
  cState_ = std::move(c);
}

StreamingNemotronMultilingualAsrManager::StepResult StreamingNemotronMultilingualAsrManager::decodeStepLocked(
    std::int32_t token, const std::shared_ptr<MLMultiArray>& h, const std::shared_ptr<MLMultiArray>& c,
    const std::shared_ptr<MLMultiArray>& encoderStep, const std::shared_ptr<MLMultiArray>& projectedStep,
    bool reuseTokenBuffers) {
  std::shared_ptr<MLMultiArray> tokenInput;
  if (reuseTokenBuffers && tokenInputBuf_) {
    tokenInputBuf_->data<std::int32_t>()[0] = token;
    tokenInput = tokenInputBuf_;
  } else {
    tokenInput = int32Scalar(token, {1, 1});
  }
  const auto tokenLength = reuseTokenBuffers && tokenLenBuf_ ? tokenLenBuf_ : int32Scalar(1, {1});
  MLDictionaryFeatureProvider inputs(std::map<std::string, MLFeatureValue>{
      {"token", tokenInput}, {"token_length", tokenLength}, {"h_in", h}, {"c_in", c}});
  const OutputContract stateContract{MLMultiArrayDataType::float32, h->shape(), 1};
  const OutputContract logitsContract{MLMultiArrayDataType::float32, {}, 1};

  // The path, chosen anew at every step: B3, then B2 (passed over for a logits path when a custom
  // vocabulary is set), then B1, then the bare decoder and joint.
  const bool bare = models_.decoder && models_.joint;
  const auto fused = [&](const platform::ml::MLModel& model, const std::optional<MLPredictionOptions>& options,
                         const char* frameName, const std::shared_ptr<MLMultiArray>& frame, const char* failure) {
    inputs.set(frameName, frame);
    const auto output = model.prediction(inputs, optionsOrDefault(options));
    StepResult result;
    const auto logits = stepOutput(output, "logits", logitsContract, failure);
    result.h = stepOutput(output, "h_out", stateContract, failure);
    result.c = stepOutput(output, "c_out", stateContract, failure);
    result.token = selectTokenLocked(denseLogits(*logits));
    return result;
  };
  if (models_.decoderJointNoEncProj && projectedStep) {
    return fused(*models_.decoderJointNoEncProj, decoderJointNoEncProjPredictionOptions_, "encoder_proj",
                 projectedStep, "B3+B1 fused decoder_joint_noencproj failed");
  }
  const bool argmaxPassedOver = vocabularyBias_ && (models_.decoderJoint || bare);
  if (models_.decoderJointArgmax && !argmaxPassedOver) {
    inputs.set("encoder", encoderStep);
    const auto output = models_.decoderJointArgmax->prediction(inputs, optionsOrDefault(decoderJointArgmaxPredictionOptions_));
    constexpr const char* failure = "Triple-fused decoder_joint_argmax failed";
    StepResult result;
    const auto chosen = stepOutput(output, "token_id", OutputContract{MLMultiArrayDataType::int32, {}, 1}, failure);
    result.h = stepOutput(output, "h_out", stateContract, failure);
    result.c = stepOutput(output, "c_out", stateContract, failure);
    result.token = static_cast<std::int64_t>((*chosen)[0]);
    return result;
  }
  if (models_.decoderJoint) {
    return fused(*models_.decoderJoint, decoderJointPredictionOptions_, "encoder", encoderStep,
                 "Fused decoder_joint failed");
  }
  if (!bare) {
    throw ASRError::processingFailed("No decode path: need a fused decoder_joint (B1/B3/B2) or bare decoder+joint");
  }
  const auto decoderOutput = models_.decoder->prediction(inputs, optionsOrDefault(decoderPredictionOptions_));
  StepResult result;
  const auto decoderOut =
      stepOutput(decoderOutput, "decoder_out",
                 OutputContract{MLMultiArrayDataType::float32, {1, OutputContract::anyExtent, OutputContract::anyExtent}, 1}
                     .withMinimumExtent(2, 1),
                 "Decoder failed");
  result.h = stepOutput(decoderOutput, "h_out", stateContract, "Decoder failed");
  result.c = stepOutput(decoderOutput, "c_out", stateContract, "Decoder failed");
  // The decoder output lives in a reused backing: its first step is copied before the joint runs.
  const auto decoderStep = Buffers::sliceDecoderOutput(*decoderOut);
  const auto jointOutput = models_.joint->prediction(
      MLDictionaryFeatureProvider(std::map<std::string, MLFeatureValue>{{"encoder", encoderStep}, {"decoder", decoderStep}}),
      optionsOrDefault(jointPredictionOptions_));
  const auto logits = stepOutput(jointOutput, "logits", logitsContract, "Joint failed");
  result.token = selectTokenLocked(denseLogits(*logits));
  return result;
}

void StreamingNemotronMultilingualAsrManager::appendTokenTimingLocked(std::int64_t tokenId, std::int64_t frameInChunk) {
  if (vocabularyBias_) vocabularyBias_->observe(tokenId);
  if (config_.langTagTokenIds.contains(tokenId)) return;
  accumulatedTokenTimings_.push_back(StreamingAsrUtils::encoderFrameTokenTiming(
      tokenizer_ ? tokenizer_->rawToken(tokenId).value_or("") : "", tokenId, frameInChunk + absoluteFrameBase_));
}

std::optional<std::string> StreamingNemotronMultilingualAsrManager::tokenizerPieceLocked(std::int64_t tokenId) const {
  if (!tokenizer_) return std::nullopt;
  auto decoded = tokenizer_->decode({tokenId});
  if (decoded.detectedLanguage) return "<" + *decoded.detectedLanguage + ">";
  if (!decoded.text.empty()) return std::move(decoded.text);
  return std::nullopt;
}

}  // namespace vocastrand::asr::streaming
