// The Nemotron English chunk pipeline: one chunk of samples through the mel front end (with the
// previous chunk's last mel frames in front), the cache-aware encoder and greedy decoding of every
// encoder frame with up to ten tokens each, then the write-back of tokens, caches and state.
#include <cstring>

#include "platform/core/DomainError.hpp"
#include "platform/dsp/VectorMath.hpp"
#include "platform/ml/MLFeature.hpp"
#include "speech/asr/ASRError.hpp"
#include "speech/asr/streaming/EncoderCacheManager.hpp"
#include "speech/asr/streaming/StreamingAsrUtils.hpp"
#include "speech/asr/common/ModelOutputs.hpp"
#include "speech/asr/streaming/nemotron/StreamingNemotronAsrManager.hpp"

namespace vocastrand::asr::streaming {

using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLFeatureValue;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

// Only the batch extent is fixed; the band and frame counts are left open and read from the array
// that arrives.
const OutputContract framesContract{MLMultiArrayDataType::float32,
                                    {1, OutputContract::anyExtent, OutputContract::anyExtent}, 0};
const OutputContract logitsContract{MLMultiArrayDataType::float32, {}, 1};


// Turns an absent output into an error carrying the given text. Use it for outputs the step cannot
// do without; the encoder caches go through a more lenient path.
std::shared_ptr<MLMultiArray> required(const platform::ml::MLFeatureProvider& output, const std::string& name,
                                       const OutputContract& contract, const char* failure) {
  auto array = checkedOutput(output, name, contract);
  if (!array) throw ASRError::processingFailed(failure);
  return array;
}

// Copies frames [from, from + count) of `source` to frames [to, ...) of `destination` (both float32
// [1, bands, *]), band by band, through each array's strides.
void copyFrames(const MLMultiArray& source, std::int64_t from, MLMultiArray& destination, std::int64_t to,
                std::int64_t count) {
  const std::int64_t bands = source.shape()[1];
  const float* in = source.data<float>();
  float* out = destination.data<float>();
  for (std::int64_t m = 0; m < bands; ++m) {
    for (std::int64_t j = 0; j < count; ++j) {
      out[m * destination.strides()[1] + (to + j) * destination.strides()[2]] =
          in[m * source.strides()[1] + (from + j) * source.strides()[2]];
    }
  }
}

}  // namespace

// Builds the fixed-size encoder input. New frames start at index preEncodeCache whether or not a
// cache exists, so they sit at the same place in each chunk. With 121 total and 9 carried frames,
// the cache fills 0 to 8 and new frames 9 to 120.
std::shared_ptr<MLMultiArray> StreamingNemotronAsrManager::prependMelCache(const MLMultiArray& mel) const {
  const std::int64_t total = config_.totalMelFrames;
  const std::int64_t carried = config_.preEncodeCache;
  auto input = MLMultiArray::make({1, config_.melFeatures, total}, MLMultiArrayDataType::float32);
  if (melCache_) copyFrames(*melCache_, 0, *input, 0, std::min(melCache_->shape()[2], carried));
  // Limits the copy to the room left. A mel of 113 frames with 112 places loses its last frame
  // here, and a shorter one is copied whole.
  const std::int64_t fresh = std::min(total - carried, mel.shape()[2]);
  copyFrames(mel, 0, *input, carried, fresh);
  return input;
}

// Keeps the newest frames for the front of the next input: of 113 frames with a cache of 9, it
// copies 104 to 112. A mel shorter than the cache is kept whole, which is why prependMelCache
// checks the cached length.
std::shared_ptr<MLMultiArray> StreamingNemotronAsrManager::extractMelCache(const MLMultiArray& mel) const {
  const std::int64_t frames = mel.shape()[2];
  const std::int64_t kept = std::min(frames, config_.preEncodeCache);
  auto cache = MLMultiArray::make({1, config_.melFeatures, kept}, MLMultiArrayDataType::float32);
  copyFrames(mel, frames - kept, *cache, 0, kept);
  return cache;
}

// Runs one chunk as a transaction: either tokens, caches and state all move on, or the catch block
// puts back what was changed. The recurrent state, last token, frame base and chunk count need no
// rollback for a failed step, since decodeChunkLocked writes them only after its loop.
void StreamingNemotronAsrManager::processChunkLocked(const std::vector<float>& samples, Notices& notices,
                                                     std::stop_token stop) {
  if (!melExtractor_ || !encoder_ || !decoder_ || !joint_ || !cacheChannel_ || !cacheTime_ || !cacheLen_ ||
      !hState_ || !cState_) {
    throw ASRError::notInitialized();
  }
  // What a failed chunk must give back: its samples stay buffered, so a retry starts from here.
  const std::size_t tokensBefore = accumulatedTokenIds_.size();
  const std::size_t timingsBefore = accumulatedTokenTimings_.size();
  // Keeping the handles is enough, because the steps below replace the members with other arrays.
  const auto channelBefore = cacheChannel_;
  const auto timeBefore = cacheTime_;
  const auto lenBefore = cacheLen_;
  const auto melCacheBefore = melCache_;
  try {
    const auto mel = melExtractor_->melSpectrogram(samples);
    const auto input = prependMelCache(*mel);
    auto length = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
    length->data<std::int32_t>()[0] = static_cast<std::int32_t>(config_.totalMelFrames);
    const auto output = encoder_->prediction(MLDictionaryFeatureProvider({
        {"mel", MLFeatureValue(input)},
        {"mel_length", MLFeatureValue(length)},
        {"cache_channel", MLFeatureValue(cacheChannel_)},
        {"cache_time", MLFeatureValue(cacheTime_)},
        {"cache_len", MLFeatureValue(cacheLen_)},
    }), EncoderCacheManager::carriedCacheOptions());
    // The expected type and shape are those of the current cache, so a replacement must fit the
    // next call's input. If the output yields no array, the old cache stays in use and the chunk
    // goes on.
    const auto carried = [&](const char* name, std::shared_ptr<MLMultiArray>& cache) {
      if (auto next = checkedOutput(output, name, OutputContract{cache->dataType(), cache->shape(), 1})) {
        cache = std::move(next);
      }
    };
    carried("cache_channel_out", cacheChannel_);
    carried("cache_time_out", cacheTime_);
    carried("cache_len_out", cacheLen_);
    const auto encoded = required(output, "encoded", framesContract, "Encoder failed to produce output");
    // Set only once the encoder has given a usable result, and before decoding; if decoding then
    // fails, the catch block returns the previous cache.
    melCache_ = extractMelCache(*mel);
    decodeChunkLocked(*encoded, notices, stop);
  } catch (...) {
    // Tokens are only appended during a chunk, so cutting back to the old lengths removes exactly
    // what this chunk added. Without it a retry would write the same words twice.
    accumulatedTokenIds_.resize(tokensBefore);
    accumulatedTokenTimings_.resize(timingsBefore);
    cacheChannel_ = channelBefore;
    cacheTime_ = timeBefore;
    cacheLen_ = lenBefore;
    melCache_ = melCacheBefore;
    throw;
  }
}

// Greedy decoding over local copies of the recurrent state and last token. Each frame is asked
// repeatedly until it gives blank or reaches maxSymbolsPerFrame; members are updated after the
// last frame, so an exception in the loop leaves them as they were.
void StreamingNemotronAsrManager::decodeChunkLocked(const MLMultiArray& encoded, Notices& notices,
                                                    std::stop_token stop) {
  const OutputContract stateContract{MLMultiArrayDataType::float32, hState_->shape(), 1};
  const std::int64_t frames = encoded.shape()[2];
  const auto blank = static_cast<std::int32_t>(config_.blankIdx);
  auto h = hState_;
  auto c = cState_;
  std::int32_t previous = lastToken_;
  bool emitted = false;
  // The step inputs are rewritten in place for each step: outputs never share an input's storage
  // here (the runtime copies such an output unless asked otherwise).
  auto token = MLMultiArray::make({1, 1}, MLMultiArrayDataType::int32);
  auto tokenLength = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
  tokenLength->data<std::int32_t>()[0] = 1;
  for (std::int64_t t = 0; t < frames; ++t) {
    const auto step = timeColumn(encoded, t);
    for (int symbols = 0; symbols < maxSymbolsPerFrame; ++symbols) {
      // Checked before each model step, so a stop request takes effect within a frame. The
      // exception passes through the rollback in processChunkLocked.
      platform::throwIfCancelled(stop.stop_requested());
      token->data<std::int32_t>()[0] = previous;
      std::shared_ptr<MLMultiArray> logits, hOut, cOut;
      // Both paths must fill logits, hOut and cOut, which the shared code below relies on. The
      // fused model does it in one call; otherwise the decoder runs first and its first output
      // column goes to the joint model.
      if (decoderJoint_) {
        const auto output = decoderJoint_->prediction(MLDictionaryFeatureProvider({
            {"token", MLFeatureValue(token)},
            {"token_length", MLFeatureValue(tokenLength)},
            {"h_in", MLFeatureValue(h)},
            {"c_in", MLFeatureValue(c)},
            {"encoder", MLFeatureValue(step)},
        }));
        logits = required(output, "logits", logitsContract, "Fused decoder_joint failed");
        hOut = required(output, "h_out", stateContract, "Fused decoder_joint failed");
        cOut = required(output, "c_out", stateContract, "Fused decoder_joint failed");
      } else {
        const auto output = decoder_->prediction(MLDictionaryFeatureProvider({
            {"token", MLFeatureValue(token)},
            {"token_length", MLFeatureValue(tokenLength)},
            {"h_in", MLFeatureValue(h)},
            {"c_in", MLFeatureValue(c)},
        }));
        const auto decoderOut = required(output, "decoder_out", framesContract, "Decoder failed");
        hOut = required(output, "h_out", stateContract, "Decoder failed");
        cOut = required(output, "c_out", stateContract, "Decoder failed");
        // The contract leaves the frame count open, so an output with no frames has to be caught
        // before column 0 is taken.
        if (decoderOut->shape()[2] < 1) throw ASRError::processingFailed("Decoder failed");
        const auto jointOutput = joint_->prediction(MLDictionaryFeatureProvider({
            {"encoder", MLFeatureValue(step)},
            {"decoder", MLFeatureValue(timeColumn(*decoderOut, 0))},
        }));
        logits = required(jointOutput, "logits", logitsContract, "Joint failed");
      }
      // The search below walks count() values from the data pointer and ignores strides; gaps in
      // the layout would shift the index and so the token id.
      if (!logits->isDense()) throw ASRError::processingFailed("Model output \"logits\" is not laid out densely");
      const auto k = static_cast<std::int32_t>(
          platform::dsp::maximumIndex(logits->data<float>(), static_cast<std::size_t>(logits->count())));
      // Leaves before hOut and cOut are taken over, so the recurrent state advances only on
      // emitted tokens. The next frame starts from the state after the last real token.
      if (k == blank) break;
      accumulatedTokenIds_.push_back(k);
      // The base is not moved until the chunk ends, so with a base of 14 a token at t = 3 gets
      // frame 17. Tokens from the same frame share that number.
      accumulatedTokenTimings_.push_back(StreamingAsrUtils::encoderFrameTokenTiming(
          tokenizer_ ? tokenizer_->rawToken(k).value_or("") : "", k, absoluteFrameBase_ + t));
      h = std::move(hOut);
      c = std::move(cOut);
      previous = k;
      emitted = true;
    }
  }
  // Advances by all frames, including those that gave only blank; otherwise later timings would
  // run early.
  absoluteFrameBase_ += frames;
  lastToken_ = previous;
  hState_ = std::move(h);
  cState_ = std::move(c);
  // Queued with the full transcript instead of being called here, and only if this chunk added a
  // token.
  if (emitted && partialCallback_ && tokenizer_) notices.emplace_back(partialCallback_, transcriptLocked());
  ++processedChunks_;
}

}  // namespace vocastrand::asr::streaming
