// The multilingual recognizer's chunk pipeline: silent-chunk gate, mel features with the previous
// chunk's mel tail in front, the cache-aware encoder (plain or stateful), and the greedy per-frame
// transducer loop over the fused or bare decode paths, with token timings and the language tag.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <utility>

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

// What one encoder prediction gave: `encoded` (none when absent), `projected` (widened to
// float32, none when absent) and each cache output present (none when absent).
struct EncoderPass {
  std::shared_ptr<MLMultiArray> encoded;
  std::shared_ptr<MLMultiArray> projected;
  std::shared_ptr<MLMultiArray> cacheChannel;
  std::shared_ptr<MLMultiArray> cacheTime;
  std::shared_ptr<MLMultiArray> cacheLen;
};

// The encoder on a chunk's mel with the carried mel tail in front. A stateful encoder (`state`
// given) keeps its channel and time caches in the state; a plain one takes and returns them.
// Outputs are checked against the widths they are read with.
EncoderPass runEncoder(const platform::ml::MLModel& encoder, const MLPredictionOptions& options,
                       platform::ml::MLState* state, const MLMultiArray& mel, const MLMultiArray* melCache,
                       const std::shared_ptr<MLMultiArray>& cacheChannel, const std::shared_ptr<MLMultiArray>& cacheTime,
                       const std::shared_ptr<MLMultiArray>& cacheLen, std::int32_t promptId,
                       const NemotronMultilingualStreamingConfig& config) {
  MLDictionaryFeatureProvider features(std::map<std::string, MLFeatureValue>{
      {"mel", Buffers::prependMelCache(melCache, mel, config.totalMelFrames, config.melFeatures, config.preEncodeCache)},
      {"mel_length", int32Scalar(config.totalMelFrames, {1})},
      {"cache_len", cacheLen},
      {"prompt_id", int32Scalar(promptId, {1})},
  });
  platform::ml::MLDictionaryFeatureProvider output;
  if (state) {
    output = encoder.prediction(features, *state, options);
  } else {
    features.set("cache_channel", cacheChannel);
    features.set("cache_time", cacheTime);
    output = encoder.prediction(features, options);
  }
  const auto carried = [&](const char* name, const std::shared_ptr<MLMultiArray>& cache) {
    return cache ? checkedOutput(output, name, OutputContract{cache->dataType(), cache->shape(), 1}) : nullptr;
  };
  EncoderPass pass;
  if (!state) {
    pass.cacheChannel = carried("cache_channel_out", cacheChannel);
    pass.cacheTime = carried("cache_time_out", cacheTime);
  }
  pass.cacheLen = carried("cache_len_out", cacheLen);
  pass.encoded = checkedOutput(
      output, "encoded",
      OutputContract{MLMultiArrayDataType::float32, {1, config.encoderDim, OutputContract::anyExtent}, 0});
  if (!pass.encoded) return pass;
  pass.projected = checkedOutput(output, "encoder_proj",
                                 OutputContract{MLMultiArrayDataType::float32,
                                                {1, pass.encoded->shape()[2],
                                                 StreamingNemotronMultilingualAsrManager::projectedWidth},
                                                0}
                                     .orElementType(MLMultiArrayDataType::float16));
  if (pass.projected && pass.projected->dataType() == MLMultiArrayDataType::float16) {
    pass.projected = widened(*pass.projected);
  }
  return pass;
}

}  // namespace

// The next chunk's encoder outputs (every cache output present) and its own mel tail.
struct StreamingNemotronMultilingualAsrManager::Prefetched {
  EncoderPass pass;
  std::shared_ptr<MLMultiArray> melCache;
};

struct StreamingNemotronMultilingualAsrManager::ChunkStart {
  std::size_t tokenCount = 0;
  std::size_t timingCount = 0;
  std::shared_ptr<MLMultiArray> cacheChannel;
  std::shared_ptr<MLMultiArray> cacheTime;
  std::shared_ptr<MLMultiArray> cacheLen;
  std::shared_ptr<MLMultiArray> melCache;
  std::shared_ptr<MLMultiArray> prefetchedEncoded;
  std::shared_ptr<MLMultiArray> prefetchedEncoderProj;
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
  start.prefetchedEncoded = prefetchedEncoded_;
  start.prefetchedEncoderProj = prefetchedEncoderProj_;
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
  // A chunk that had used a prefetched output gets it back: the caches already stand after it.
  prefetchedEncoded_ = std::move(start.prefetchedEncoded);
  prefetchedEncoderProj_ = std::move(start.prefetchedEncoderProj);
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
                                                                 std::stop_token stop,
                                                                 std::optional<std::span<const float>> next) {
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
    if (stateful && !prefetchedEncoded_) {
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
    Encoded encoded;
    if (prefetchedEncoded_) {
      // Run ahead by the previous chunk: the caches and mel tail already stand after this chunk.
      const std::uint64_t melStart = monotonicNanoseconds();
      encoded.encoded = std::exchange(prefetchedEncoded_, nullptr);
      encoded.projected = std::exchange(prefetchedEncoderProj_, nullptr);
      encoded.frames = encoded.encoded->shape()[2];
      ++counters_.prefetchedChunks;
      counters_.prepNanos += monotonicNanoseconds() - melStart;
    } else {
      encoded = encodeChunkLocked(samples);
    }
    auto stage = next ? startPrefetchLocked(*next) : std::nullopt;
    // The stage reads the next chunk's samples and this manager's configuration in place, and makes
    // no cancellation check: on every way out of this call it is awaited (what it gives is dropped
    // unless taken below).
    struct AwaitStage {
      std::optional<std::future<std::optional<Prefetched>>>& stage;
      ~AwaitStage() {
        if (stage && stage->valid()) stage->wait();
      }
    } awaitStage{stage};
    const std::uint64_t decodeStart = monotonicNanoseconds();
    std::vector<std::int64_t> newTokens;
    if (speculativeUsableLocked(encoded)) {
      decodeSpeculativeLocked(encoded, newTokens, stop);
    } else {
      decodeFramesLocked(encoded, newTokens, stop);
    }
    counters_.decNanos += monotonicNanoseconds() - decodeStart;
    if (!newTokens.empty()) publishPartialTranscriptLocked(notices, false);
    if (stage) {
      // The stage only saves time: when it fails, the next chunk computes its own mel and encoder.
      try {
        if (auto prefetched = stage->get()) {
          prefetchedEncoded_ = std::move(prefetched->pass.encoded);
          prefetchedEncoderProj_ = std::move(prefetched->pass.projected);
          cacheChannel_ = std::move(prefetched->pass.cacheChannel);
          cacheTime_ = std::move(prefetched->pass.cacheTime);
          cacheLen_ = std::move(prefetched->pass.cacheLen);
          melCache_ = std::move(prefetched->melCache);
        }
      } catch (const std::exception& error) {
        logger_.warning(std::string("Next-chunk prefetch failed, the next chunk is encoded itself: ") + error.what());
      }
    }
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
  EncoderPass pass = runEncoder(*models_.encoder, optionsOrDefault(encoderPredictionOptions_),
                                stateful ? encoderState_.get() : nullptr, *mel, melCache_.get(), cacheChannel_,
                                cacheTime_, cacheLen_, currentPromptId_, config_);
  // The caches first: each one present replaces its field (the arrays are replaced, never written).
  if (pass.cacheChannel) cacheChannel_ = std::move(pass.cacheChannel);
  if (pass.cacheTime) cacheTime_ = std::move(pass.cacheTime);
  if (pass.cacheLen) cacheLen_ = std::move(pass.cacheLen);
  if (!pass.encoded) throw ASRError::processingFailed("Encoder failed to produce output");
  Encoded result;
  result.frames = pass.encoded->shape()[2];
  result.encoded = std::move(pass.encoded);
  result.projected = std::move(pass.projected);
  counters_.encNanos += monotonicNanoseconds() - encoderStart;
  melCache_ = Buffers::extractMelCache(*mel, config_.melFeatures, config_.preEncodeCache);
  return result;
}

std::optional<std::future<std::optional<StreamingNemotronMultilingualAsrManager::Prefetched>>>
StreamingNemotronMultilingualAsrManager::startPrefetchLocked(std::span<const float> next) {
  const bool stateful = encoderState_ && encoderIsStatefulLocked();
  if (NemotronMultilingualEnvironment::tripleStageDisabled() || stateful || !cacheChannel_ || !cacheTime_ ||
      !cacheLen_ || !prefetchMelExtractor_ || !models_.encoder) {
    return std::nullopt;
  }
  // A chunk the gate would call quiet is left to the next call (which may skip it).
  if (NemotronMultilingualEnvironment::quietUnderGate(next)) return std::nullopt;
  if (!prefetchWorker_) prefetchWorker_ = std::make_unique<ThreadPool>(1);
  // The stage works on arrays the chunk never writes (caches are replaced, never written in place),
  // with its own mel front end and fresh prediction options: the encoder's own options may hand back
  // output arrays this chunk still reads. The samples and the configuration are read in place (the
  // chunk awaits the stage before it returns, and neither changes meanwhile); the copy the mel front
  // end takes is made on the worker, off the decoding thread.
  return prefetchWorker_->submit(
      [next, extractor = &*prefetchMelExtractor_, encoder = models_.encoder, cacheChannel = cacheChannel_,
       cacheTime = cacheTime_, cacheLen = cacheLen_, melCache = melCache_, promptId = currentPromptId_,
       config = &config_](std::stop_token) -> std::optional<Prefetched> {
        const auto mel = extractor->melSpectrogram(std::vector<float>(next.begin(), next.end()));
        EncoderPass pass = runEncoder(*encoder, MLPredictionOptions{}, nullptr, *mel, melCache.get(), cacheChannel,
                                      cacheTime, cacheLen, promptId, *config);
        if (!pass.encoded || !pass.cacheChannel || !pass.cacheTime || !pass.cacheLen) return std::nullopt;
        return Prefetched{std::move(pass), Buffers::extractMelCache(*mel, config->melFeatures, config->preEncodeCache)};
      });
}

std::shared_ptr<MLMultiArray> StreamingNemotronMultilingualAsrManager::encoderStepLocked(const Encoded& encoded,
                                                                                       std::int64_t t) {
  if (!encoderStepBuf_) return Buffers::extractEncoderStep(*encoded.encoded, t);
  Buffers::fillEncoderStep(*encoderStepBuf_, *encoded.encoded, t);
  return encoderStepBuf_;
}

std::shared_ptr<MLMultiArray> StreamingNemotronMultilingualAsrManager::projectedStepLocked(const Encoded& encoded,
                                                                                         std::int64_t t) {
  if (!encoded.projected || !models_.decoderJointNoEncProj) return nullptr;
  if (!encoderProjStepBuf_) return Buffers::extractEncoderProjStep(*encoded.projected, t);
  Buffers::fillEncoderProjStep(*encoderProjStepBuf_, *encoded.projected, t);
  return encoderProjStepBuf_;
}

std::shared_ptr<MLMultiArray> StreamingNemotronMultilingualAsrManager::tokenInputLocked(std::int32_t token,
                                                                                      bool reuseTokenBuffers) {
  if (!reuseTokenBuffers || !tokenInputBuf_) return int32Scalar(token, {1, 1});
  tokenInputBuf_->data<std::int32_t>()[0] = token;
  return tokenInputBuf_;
}

void StreamingNemotronMultilingualAsrManager::emitTokenLocked(std::int64_t tokenId, std::int64_t frameInChunk,
                                                              std::vector<std::int64_t>& newTokens) {
  if (tokenId < std::numeric_limits<std::int32_t>::min() || tokenId > std::numeric_limits<std::int32_t>::max()) {
    throw ASRError::processingFailed("Nemotron multilingual token id " + std::to_string(tokenId) +
                                     " does not fit 32 bits");
  }
  newTokens.push_back(tokenId);
  accumulatedTokenIds_.push_back(tokenId);
  appendTokenTimingLocked(tokenId, frameInChunk);
  if (config_.langTagTokenIds.contains(tokenId)) {
    if (const auto piece = tokenizerPieceLocked(tokenId); piece && !firstDetectedLanguage_) {
      firstDetectedLanguage_ = NemotronMultilingualTokenizer::stripAngleBrackets(*piece);
    }
  }
}

void StreamingNemotronMultilingualAsrManager::decodeFramesLocked(const Encoded& encoded,
                                                                 std::vector<std::int64_t>& newTokens,
                                                                 std::stop_token stop) {
  auto h = hState_;
  auto c = cState_;
  std::int32_t token = lastToken_;
  const bool reuseTokenBuffers = !NemotronMultilingualEnvironment::tokenPreallocDisabled();
  for (std::int64_t t = 0; t < encoded.frames; ++t) {
    const auto encoderStep = encoderStepLocked(encoded, t);
    const auto projectedStep = projectedStepLocked(encoded, t);
    for (int symbols = 0; symbols < maxSymbolsPerFrame; ++symbols) {
      platform::throwIfCancelled(stop.stop_requested());
      StepResult step = decodeStepLocked(token, h, c, encoderStep, projectedStep, reuseTokenBuffers);
      if (step.token == config_.blankIdx) break;
      emitTokenLocked(step.token, t, newTokens);
      h = std::move(step.h);
      c = std::move(step.c);
      token = static_cast<std::int32_t>(step.token);
    }
  }
  lastToken_ = token;
  hState_ = std::move(h);
  cState_ = std::move(c);
}

bool StreamingNemotronMultilingualAsrManager::speculativeUsableLocked(const Encoded& encoded) const {
  return models_.jointNoEncProjBatched && models_.decoder && encoded.projected &&
         !NemotronMultilingualEnvironment::parseSmartSpeculativeDisabled(
             NemotronMultilingualEnvironment::smartSpeculativeValue());
}

void StreamingNemotronMultilingualAsrManager::decodeSpeculativeLocked(const Encoded& encoded,
                                                                      std::vector<std::int64_t>& newTokens,
                                                                      std::stop_token stop) {
  const std::int64_t window = std::max<std::int64_t>(models_.jointNoEncProjBatchedK, 1);
  if (!encProjBatchReusable_ || encProjBatchReusable_->shape()[1] != window) {
    encProjBatchReusable_ = MLMultiArray::make({1, window, projectedWidth}, MLMultiArrayDataType::float32);
  }
  // Float32 [1, T, projectedWidth] (the encoder step checked and widened it).
  const MLMultiArray& projected = *encoded.projected;
  const std::int64_t frameStride = projected.strides()[1];
  const std::int64_t widthStride = projected.strides()[2];
  const float* source = projected.data<float>();
  const std::int64_t frames = encoded.frames;
  auto h = hState_;
  auto c = cState_;
  std::int32_t token = lastToken_;
  const bool reuseTokenBuffers = !NemotronMultilingualEnvironment::tokenPreallocDisabled();
  const OutputContract stateContract{MLMultiArrayDataType::float32, h->shape(), 1};
  std::vector<float> slotLogits;
  std::int64_t t = 0;
  while (t < frames) {
    platform::throwIfCancelled(stop.stop_requested());
    const std::int64_t valid = std::min(frames - t, window);
    // The prediction network once for the window, on the current token and state.
    MLDictionaryFeatureProvider decoderInputs(std::map<std::string, MLFeatureValue>{
        {"token", tokenInputLocked(token, reuseTokenBuffers)},
        {"token_length", reuseTokenBuffers && tokenLenBuf_ ? tokenLenBuf_ : int32Scalar(1, {1})},
        {"h_in", h},
        {"c_in", c}});
    const auto decoderOutput = models_.decoder->prediction(decoderInputs, optionsOrDefault(decoderPredictionOptions_));
    constexpr const char* decoderFailure = "Speculative decoder failed";
    const auto decoderOut = stepOutput(
        decoderOutput, "decoder_out",
        OutputContract{MLMultiArrayDataType::float32, {1, OutputContract::anyExtent, OutputContract::anyExtent}, 1}
            .withMinimumExtent(2, 1),
        decoderFailure);
    auto windowH = stepOutput(decoderOutput, "h_out", stateContract, decoderFailure);
    auto windowC = stepOutput(decoderOutput, "c_out", stateContract, decoderFailure);
    const auto decoderStep = Buffers::sliceDecoderOutput(*decoderOut);
    // The window's projected frames, zeros in the slots past the chunk's end.
    float* batch = encProjBatchReusable_->data<float>();
    for (std::int64_t i = 0; i < window; ++i) {
      float* slot = batch + i * projectedWidth;
      if (i >= valid) {
        std::fill_n(slot, projectedWidth, 0.0F);
        continue;
      }
      const float* frame = source + (t + i) * frameStride;
      for (std::int64_t j = 0; j < projectedWidth; ++j) slot[j] = frame[j * widthStride];
    }
    const auto jointOutput = models_.jointNoEncProjBatched->prediction(
        MLDictionaryFeatureProvider(
            std::map<std::string, MLFeatureValue>{{"encoder_proj", encProjBatchReusable_}, {"decoder", decoderStep}}),
        optionsOrDefault(jointNoEncProjBatchedPredictionOptions_));
    const auto logits = stepOutput(
        jointOutput, "logits",
        OutputContract{MLMultiArrayDataType::float32,
                       {1, OutputContract::anyExtent, OutputContract::anyExtent, OutputContract::anyExtent}, 0}
            .orElementType(MLMultiArrayDataType::float16)
            .withMinimumExtent(1, valid)
            .withMinimumExtent(2, 1),
        "Speculative joint_noencproj_batched failed");
    // The logit of token u at slot i sits at offset i·s1 + u·s3: the vocabulary is dimension 3.
    const std::int64_t vocabulary = logits->shape()[3];
    const std::int64_t slotStride = logits->strides()[1];
    const std::int64_t tokenStride = logits->strides()[3];
    const bool contiguous = logits->dataType() == MLMultiArrayDataType::float32 && tokenStride == 1;
    std::int64_t hit = -1;
    std::int64_t chosen = config_.blankIdx;
    for (std::int64_t i = 0; i < valid && vocabulary > 0; ++i) {
      std::span<const float> scores;
      if (contiguous) {
        scores = {logits->data<float>() + i * slotStride, static_cast<std::size_t>(vocabulary)};
      } else {
        slotLogits.resize(static_cast<std::size_t>(vocabulary));
        for (std::int64_t u = 0; u < vocabulary; ++u) {
          slotLogits[static_cast<std::size_t>(u)] = static_cast<float>(logits->valueAtOffset(i * slotStride + u * tokenStride));
        }
        scores = slotLogits;
      }
      chosen = selectTokenLocked(scores);
      if (chosen != config_.blankIdx) {
        hit = i;
        break;
      }
    }
    ++counters_.specWindowsTotal;
    if (hit < 0) {
      ++counters_.specWindowsAllBlank;
      t += valid;
      continue;
    }
    ++counters_.specWindowsHitNonBlank;
    const std::int64_t frame = t + hit;
    emitTokenLocked(chosen, frame, newTokens);
    token = static_cast<std::int32_t>(chosen);
    h = std::move(windowH);
    c = std::move(windowC);
    // The drain: the rest of the frame step by step, nine steps at most (ten tokens with the
    // window's).
    const auto encoderStep = encoderStepLocked(encoded, frame);
    const auto projectedStep = projectedStepLocked(encoded, frame);
    for (int symbols = 1; symbols < maxSymbolsPerFrame; ++symbols) {
      platform::throwIfCancelled(stop.stop_requested());
      StepResult step = decodeStepLocked(token, h, c, encoderStep, projectedStep, reuseTokenBuffers, true);
      if (step.token == config_.blankIdx) break;
      emitTokenLocked(step.token, frame, newTokens);
      h = std::move(step.h);
      c = std::move(step.c);
      token = static_cast<std::int32_t>(step.token);
    }
    t = frame + 1;
  }
  lastToken_ = token;
  hState_ = std::move(h);
  cState_ = std::move(c);
}

StreamingNemotronMultilingualAsrManager::StepResult StreamingNemotronMultilingualAsrManager::decodeStepLocked(
    std::int32_t token, const std::shared_ptr<MLMultiArray>& h, const std::shared_ptr<MLMultiArray>& c,
    const std::shared_ptr<MLMultiArray>& encoderStep, const std::shared_ptr<MLMultiArray>& projectedStep,
    bool reuseTokenBuffers, bool drain) {
  const auto tokenInput = tokenInputLocked(token, reuseTokenBuffers);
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
                 projectedStep, drain ? "Drain B3+B1 failed" : "B3+B1 fused decoder_joint_noencproj failed");
  }
  const bool argmaxPassedOver = vocabularyBias_ && (models_.decoderJoint || bare);
  if (models_.decoderJointArgmax && !argmaxPassedOver) {
    inputs.set("encoder", encoderStep);
    const auto output = models_.decoderJointArgmax->prediction(inputs, optionsOrDefault(decoderJointArgmaxPredictionOptions_));
    const char* failure = drain ? "Drain B2 failed" : "Triple-fused decoder_joint_argmax failed";
    StepResult result;
    const auto chosen = stepOutput(output, "token_id", OutputContract{MLMultiArrayDataType::int32, {}, 1}, failure);
    result.h = stepOutput(output, "h_out", stateContract, failure);
    result.c = stepOutput(output, "c_out", stateContract, failure);
    result.token = static_cast<std::int64_t>((*chosen)[0]);
    return result;
  }
  if (models_.decoderJoint) {
    return fused(*models_.decoderJoint, decoderJointPredictionOptions_, "encoder", encoderStep,
                 drain ? "Drain B1 failed" : "Fused decoder_joint failed");
  }
  if (!bare) {
    throw ASRError::processingFailed("No decode path: need a fused decoder_joint (B1/B3/B2) or bare decoder+joint");
  }
  const auto decoderOutput = models_.decoder->prediction(inputs, optionsOrDefault(decoderPredictionOptions_));
  const char* decoderFailure = drain ? "Drain decoder failed" : "Decoder failed";
  StepResult result;
  const auto decoderOut =
      stepOutput(decoderOutput, "decoder_out",
                 OutputContract{MLMultiArrayDataType::float32, {1, OutputContract::anyExtent, OutputContract::anyExtent}, 1}
                     .withMinimumExtent(2, 1),
                 decoderFailure);
  result.h = stepOutput(decoderOutput, "h_out", stateContract, decoderFailure);
  result.c = stepOutput(decoderOutput, "c_out", stateContract, decoderFailure);
  // The decoder output lives in a reused backing: its first step is copied before the joint runs.
  const auto decoderStep = Buffers::sliceDecoderOutput(*decoderOut);
  const auto jointOutput = models_.joint->prediction(
      MLDictionaryFeatureProvider(std::map<std::string, MLFeatureValue>{{"encoder", encoderStep}, {"decoder", decoderStep}}),
      optionsOrDefault(jointPredictionOptions_));
  const auto logits = stepOutput(jointOutput, "logits", logitsContract, drain ? "Drain joint failed" : "Joint failed");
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
