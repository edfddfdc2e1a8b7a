/*
 * Turns a stream of audio buffers into text with a cache-carrying encoder and an RnntDecoder, and
 * decides when an utterance has ended. Audio is converted into audioBuffer_, cut into overlapping
 * windows, and each window passes through mel features, the encoder, the decoder and the
 * end-of-utterance debounce in processChunkLocked(). The models must be loaded before a chunk can
 * be processed. One mutex guards the state, and methods ending in Locked expect the caller to hold
 * it. Callback notices are gathered under the lock and handed over after it is released, together
 * with any failure.
 */
#include "speech/asr/streaming/eou/StreamingEouAsrManager.hpp"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "platform/ml/MLFeature.hpp"
#include "platform/paths/Paths.hpp"
#include "speech/asr/ASRError.hpp"
#include "speech/asr/streaming/EncoderCacheManager.hpp"
#include "speech/asr/common/ModelOutputs.hpp"
#include "speech/asr/streaming/StreamingAsrUtils.hpp"
#include "speech/catalog/RecognitionModelNames.hpp"
#include "speech/models/ModelLoading.hpp"

namespace vocastrand::asr::streaming {

namespace fs = std::filesystem;
using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLFeatureValue;
using platform::ml::MLModel;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

const std::string encoderFile(catalog::ModelNames::ParakeetEOU::encoderFile);
const std::string decoderFile(catalog::ModelNames::ParakeetEOU::decoderFile);
const std::string jointFile(catalog::ModelNames::ParakeetEOU::jointFile);
const std::string vocabularyFile(catalog::ModelNames::ParakeetEOU::vocab);
// Never downloaded: used when present and switched on.
const std::string fusedFile = "decoder_joint_decision_fused.mlmodelc";
constexpr std::int64_t sampleRate = 16000;

// Shapes for the encoder caches made in resetCachesLocked(). They are the same for all three chunk
// sizes, unlike the pre-cache, whose length comes from the geometry.
const EncoderCacheManager::CacheConfig cacheConfig{{17, 1, 70, 512}, {17, 1, 512, 8}, {1}};

// A carried cache output must keep the stored cache's shape and type.
std::shared_ptr<MLMultiArray> cacheOutput(const platform::ml::MLFeatureProvider& output, const std::string& name,
                                          const MLMultiArray& stored) {
  return checkedOutput(output, name, OutputContract{stored.dataType(), stored.shape(), 1});
}

}  // namespace

// Stores the settings and prepares the mel processor; models, caches and decoder do not exist
// until one of the loadModels() overloads has run.
StreamingEouAsrManager::StreamingEouAsrManager(platform::ml::MLModelConfiguration configuration,
                                               StreamingChunkSize chunkSize, std::int64_t eouDebounceMs,
                                               bool debugFeatures)
    : chunkSize_(chunkSize),
      geometry_(geometryOf(chunkSize)),
      debugFeatures_(debugFeatures),
      configuration_(std::move(configuration)),
      eouDebounceMs_(eouDebounceMs),
      melProcessor_(sampleRate, 128, 512, 160, 400, AudioMelSpectrogram::defaultPreemph, 1,
                    AudioMelSpectrogram::defaultLogFloor, AudioMelSpectrogram::LogFloorMode::additive, false) {
  logger_.info("Initialized with chunk size: " + std::to_string(geometry_.durationMs) +
               "ms, EOU debounce: " + std::to_string(eouDebounceMs) + "ms");
}

// Built from the window length and not from the catalogue entry: 10080 samples are 630 ms, so
// ms320 is shown as "(630ms)".
std::string StreamingEouAsrManager::displayName() const {
  return "Parakeet EOU 120M (" + std::to_string(geometry_.durationMs) + "ms)";
}

bool StreamingEouAsrManager::eouDetected() const {
  std::lock_guard lock(mutex_);
  return eouDetected_;
}

std::int64_t StreamingEouAsrManager::eouDebounceMs() const {
  std::lock_guard lock(mutex_);
  return eouDebounceMs_;
}

// Takes effect from the next chunk on, including for a pause that is already being timed, because
// the limit is read at each check.
void StreamingEouAsrManager::setEouDebounceMs(std::int64_t milliseconds) {
  std::lock_guard lock(mutex_);
  eouDebounceMs_ = milliseconds;
}

platform::ml::MLModelConfiguration StreamingEouAsrManager::configuration() const {
  std::lock_guard lock(mutex_);
  return configuration_;
}

// Used by the next load; models already loaded were created with the earlier configuration.
void StreamingEouAsrManager::setConfiguration(platform::ml::MLModelConfiguration configuration) {
  std::lock_guard lock(mutex_);
  configuration_ = std::move(configuration);
}

void StreamingEouAsrManager::loadModels(const fs::path& folder) {
  std::lock_guard lock(mutex_);
  loadFolderLocked(folder);
}

// Shared by both ways of loading. The caller holds mutex_.
void StreamingEouAsrManager::loadFolderLocked(const fs::path& folder) {
  logger_.info("Loading CoreML models from " + folder.string() + "...");
  streamingEncoder_ = MLModel::load(folder / encoderFile, configuration_);
  decoder_ = MLModel::load(folder / decoderFile, configuration_);
  joint_ = MLModel::load(folder / jointFile, configuration_);
  tokenizer_ = std::make_shared<const Tokenizer>(folder / vocabularyFile);
  const char* fused = std::getenv("VOCAS_EOU_FUSED");
  // Only the exact value "1" switches the fused model on. Even then the separate decoder and joint
  // models are loaded and passed along, and a folder without the fused file falls back to them
  // with a warning.
  if (fused != nullptr && std::string_view(fused) == "1") {
    if (fs::exists(folder / fusedFile)) {
      auto fusedModel = MLModel::load(folder / fusedFile, configuration_);
      logger_.info("VOCAS_EOU_FUSED=1: using fused decoder+joint_decision (1 dispatch per RNNT step)");
      rnntDecoder_ = std::make_unique<RnntDecoder>(decoder_, joint_, std::move(fusedModel));
    } else {
      logger_.warning("VOCAS_EOU_FUSED=1 set but " + fusedFile + " not found in " + folder.string() +
                      "; using reference decoder+joint path");
      rnntDecoder_ = std::make_unique<RnntDecoder>(decoder_, joint_);
    }
  } else {
    rnntDecoder_ = std::make_unique<RnntDecoder>(decoder_, joint_);
  }
  // The new encoder starts from zeroed caches, and audio buffered before the load is dropped. The
  // transcript and counters are not touched here; reset() clears those.
  resetCachesLocked();
  audioBuffer_.clear();
  logger_.info("Models loaded successfully.");
}

void StreamingEouAsrManager::loadModels(const std::optional<fs::path>& parentDirectory,
                                        std::optional<platform::ml::MLModelConfiguration> configuration,
                                        models::ProgressHandler progressHandler) {
  // Held through download and load, so other calls that need the lock wait until the models are
  // ready or loading has failed.
  std::lock_guard lock(mutex_);
  // Stored before loading, because loadFolderLocked() reads the member; it also stays in force for
  // later loads.
  if (configuration) configuration_ = std::move(*configuration);
  const fs::path parent =
      parentDirectory.value_or(platform::paths::dataHome() / "Vocastrand" / "Models" / "parakeet-eou-streaming");
  const catalog::Repo repo = geometry_.repo;
  const fs::path folder = parent / repo.folderName();
  // The load step runs while mutex_ is already held, so it calls the Locked form and not
  // loadModels(folder), which would take the lock again.
  models::ModelHub::loadWithRecovery(repo, parent, {encoderFile, decoderFile, jointFile, vocabularyFile},
                                     std::nullopt, models::DownloadConfig::defaultConfig(), progressHandler,
                                     [&] { loadFolderLocked(folder); });
}

void StreamingEouAsrManager::loadModels() { loadModels(std::nullopt, std::nullopt, {}); }

void StreamingEouAsrManager::resetCachesLocked() {
  // The pre-cache length depends on the chunk size: 9 frames for ms320 and 16 for the other two.
  EncoderCacheManager::zeroOrMake(preCache_, {1, 128, geometry_.preCacheSize}, MLMultiArrayDataType::float32);
  // The caches are moved into a temporary group and back. If the call between throws, the members
  // stay empty and processChunkLocked() reports notInitialized.
  EncoderCaches caches{std::move(cacheLastChannel_), std::move(cacheLastTime_), std::move(cacheLastChannelLen_)};
  EncoderCacheManager::zeroOrMakeCaches(caches, cacheConfig);
  cacheLastChannel_ = std::move(caches.channel);
  cacheLastTime_ = std::move(caches.time);
  cacheLastChannelLen_ = std::move(caches.len);
}

// Only queues the converted samples; decoding waits for process(), processBufferedAudio() or
// finish().
void StreamingEouAsrManager::appendAudio(const platform::audio::AudioPCMBuffer& buffer) {
  std::lock_guard lock(mutex_);
  StreamingAsrUtils::appendAudio(buffer, audioConverter_, audioBuffer_);
}

// The returned string is always empty. Text reaches the caller through the partial callback,
// getPartialTranscript() or finish().
std::string StreamingEouAsrManager::process(const platform::audio::AudioPCMBuffer& buffer, std::stop_token stop) {
  Notices notices;
  std::exception_ptr failure;
  {
    std::lock_guard lock(mutex_);
    StreamingAsrUtils::appendAudio(buffer, audioConverter_, audioBuffer_);
    failure = runChunksLocked(notices, stop);
  }
  // Runs outside the locked block, so callbacks are not called with mutex_ held. Notices from
  // chunks completed before a failure are passed along with it.
  StreamingAsrUtils::deliverThenRethrow(notices, failure);
  return "";
}

void StreamingEouAsrManager::processBufferedAudio(std::stop_token stop) {
  Notices notices;
  std::exception_ptr failure;
  {
    std::lock_guard lock(mutex_);
    failure = runChunksLocked(notices, stop);
  }
  StreamingAsrUtils::deliverThenRethrow(notices, failure);
}

// Hands an exception back as a value, so that the caller can leave the lock and deliver the
// notices gathered so far before it is rethrown.
std::exception_ptr StreamingEouAsrManager::runChunksLocked(Notices& notices, std::stop_token stop) {
  try {
    // The window and its advance differ: for ms320 each chunk has 10080 samples and the next
    // starts 5120 later, so 4960 samples are shared.
    StreamingAsrUtils::processCompleteChunks(
        audioBuffer_, geometry_.chunkSamples, geometry_.shiftSamples,
        [&](std::span<const float> chunk) { processChunkLocked(chunk, notices, stop); }, stop);
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

// Processes what is left in the buffer, then returns the transcript and starts a new one.
std::string StreamingEouAsrManager::finish(std::stop_token stop) {
  Notices notices;
  std::exception_ptr failure;
  std::string result;
  {
    std::lock_guard lock(mutex_);
    try {
      StreamingAsrUtils::processRemainingAudio(
          audioBuffer_, geometry_.chunkSamples, geometry_.shiftSamples,
          [&](std::span<const float> chunk) { processChunkLocked(chunk, notices, stop); }, stop);
    } catch (...) {
      failure = std::current_exception();
    }
    // Tokens are cleared only after success, so a failed finish() keeps them for another attempt.
    // The chunk count, encoder caches, decoder state and end-of-utterance flag carry on until
    // reset().
    if (!failure && tokenizer_) {
      result = transcriptLocked();
      accumulatedTokenIds_.clear();
      accumulatedTokenTimestampsMs_.clear();
      accumulatedRawTokenStrings_.clear();
      accumulatedEouTimestampsMs_.clear();
    }
  }
  StreamingAsrUtils::deliverThenRethrow(notices, failure);
  return result;
}

// Runs one window through features, encoder and decoder, then records its tokens, times and
// notices. Everything that can fail in a model run comes before the first change to the carried
// state.
void StreamingEouAsrManager::processChunkLocked(std::span<const float> chunk, Notices& notices,
                                                std::stop_token stop) {
  // True before loading, after cleanup(), and when a cache could not be made during a reset.
  if (!streamingEncoder_ || !preCache_ || !cacheLastChannel_ || !cacheLastTime_ || !cacheLastChannelLen_ ||
      !rnntDecoder_) {
    throw ASRError::notInitialized();
  }
  // Consecutive chunks overlap by all but one shift: frames lying wholly in the overlap are
  // copied from the previous chunk's (bit for bit what they would be computed as).
  const auto features = melProcessor_.computeFlat(chunk, 0.0F, geometry_.shiftSamples);
  auto signal = MLMultiArray::make({1, 128, features.numFrames}, MLMultiArrayDataType::float32);
  std::copy(features.mel.begin(), features.mel.end(), signal->data<float>());
  auto length = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
  // The length input is the processor's melLength, passed separately from the array's own extent
  // numFrames.
  length->data<std::int32_t>()[0] = static_cast<std::int32_t>(features.melLength);

  const auto output = streamingEncoder_->prediction(MLDictionaryFeatureProvider({
      {"audio_signal", MLFeatureValue(signal)},
      {"audio_length", MLFeatureValue(length)},
      {"pre_cache", MLFeatureValue(preCache_)},
      {"cache_last_channel", MLFeatureValue(cacheLastChannel_)},
      {"cache_last_time", MLFeatureValue(cacheLastTime_)},
      {"cache_last_channel_len", MLFeatureValue(cacheLastChannelLen_)},
  }), EncoderCacheManager::carriedCacheOptions());
  const auto encoded =
      checkedOutput(output, "encoded_output",
                    OutputContract{MLMultiArrayDataType::float32, {1, OutputContract::anyExtent, OutputContract::anyExtent}, 1});
  // A wrong shape or type is dealt with in checkedOutput(); this covers an output that is absent.
  if (!encoded) throw ASRError::processingFailed("Missing encoder output");
  // The new caches wait in locals until decoding has succeeded. Each is checked against the stored
  // one, because it becomes the input of the next run.
  auto newPreCache = cacheOutput(output, "new_pre_cache", *preCache_);
  auto newChannel = cacheOutput(output, "new_cache_last_channel", *cacheLastChannel_);
  auto newTime = cacheOutput(output, "new_cache_last_time", *cacheLastTime_);
  auto newLen = cacheOutput(output, "new_cache_last_channel_len", *cacheLastChannelLen_);

  // Decoding may fail: the caches and decoder state are committed only with the chunk's tokens, so
  // the chunk (kept buffered) can be retried from the same state.
  const auto decoderBefore = rnntDecoder_->state();
  RnntDecoder::DecodeResult result;
  try {
    // Only the first validOutputLen frames are decoded, 4 for ms320, even if the encoder returns
    // more.
    result = rnntDecoder_->decodeWithEOU(*encoded, 0, geometry_.validOutputLen, stop);
  } catch (...) {
    // decodeWithEOU() updates its state after each token, so a failure at the third step would
    // otherwise leave two tokens' worth of state behind and a retry would start from the wrong
    // place.
    rnntDecoder_->restore(decoderBefore);
    throw;
  }
  // A cache that the encoder did not return keeps its previous value.
  if (newPreCache) preCache_ = std::move(newPreCache);
  if (newChannel) cacheLastChannel_ = std::move(newChannel);
  if (newTime) cacheLastTime_ = std::move(newTime);
  if (newLen) cacheLastChannelLen_ = std::move(newLen);
  // Adds the features of the whole window, overlap included, and grows until reset().
  if (debugFeatures_) debugFeatureBuffer_.insert(debugFeatureBuffer_.end(), features.mel.begin(), features.mel.end());

  // Blank and end-of-utterance ids never enter tokenIds, so this is true only when the chunk gave
  // real tokens.
  const bool emitted = !result.tokenIds.empty();
  accumulatedTokenIds_.insert(accumulatedTokenIds_.end(), result.tokenIds.begin(), result.tokenIds.end());
  if (tokenizer_ && emitted) {
    for (const auto id : result.tokenIds) {
      // An id without a piece gets a placeholder such as "<id:1030>", which keeps this list in
      // step with the ids; decode() would skip it.
      accumulatedRawTokenStrings_.push_back(tokenizer_->piece(id).value_or("<id:" + std::to_string(id) + ">"));
    }
  }
  if (emitted) {
    // Time covered by one decoded frame, taken from the advance and not the window: for ms320,
    // 5120 samples are 320 ms, and over 4 frames that gives 80 ms.
    const auto frameDurationMs = static_cast<std::int64_t>(
        std::lround(static_cast<double>(geometry_.shiftSamples) * 1000.0 /
                    static_cast<double>(geometry_.validOutputLen * sampleRate)));
    // Frame numbers restart at 0 in each chunk, so the frames of all earlier chunks are added as a
    // base.
    const auto times = computeTokenTimestampsMs(processedChunks_ * geometry_.validOutputLen, result.tokenFrames,
                                                frameDurationMs);
    accumulatedTokenTimestampsMs_.insert(accumulatedTokenTimestampsMs_.end(), times.begin(), times.end());
    // The notice carries the whole transcript so far, not just the new tokens.
    if (partialCallback_ && tokenizer_) notices.emplace_back(partialCallback_, transcriptLocked());
  }
  // Counts the advance, since counting whole windows would count the overlap twice. It must
  // precede the end-of-utterance step, which reads it as the current time.
  totalSamplesProcessed_ += geometry_.shiftSamples;
  endOfUtteranceStepLocked(emitted, result.eouDetected, notices);
  // Raised last: the timestamps above need the number of chunks before this one, and a chunk that
  // threw must not be counted.
  ++processedChunks_;
}

// Confirms the end of an utterance once the debounce time has passed without a new token. With
// ms320 and a debounce of 1280 ms, a first sighting at sample 51200 is confirmed four chunks later
// at 71680, as 20480 samples are 1280 ms. The decoder need not repeat the end-of-utterance token
// in between.
void StreamingEouAsrManager::endOfUtteranceStepLocked(bool emitted, bool decoderSawEou, Notices& notices) {
  const std::int64_t now = totalSamplesProcessed_;
  // Tokens mean speech, even in a chunk that ended with the end-of-utterance token, so the pending
  // pause is dropped and must start again.
  if (emitted) {
    eouFirstDetectedAt_.reset();
    return;
  }
  // Once confirmed, the flag stays set until reset(), and no second confirmation or callback
  // follows before then.
  if (eouDetected_) {
    if (!eouFirstDetectedAt_ && decoderSawEou) eouFirstDetectedAt_ = now;
    return;
  }
  if (!eouFirstDetectedAt_ && !decoderSawEou) return;
  // The first sighting fixes the start and later chunks keep it. A debounce of 0 is met at once,
  // in the chunk of the sighting.
  const std::int64_t start = eouFirstDetectedAt_.value_or(now);
  eouFirstDetectedAt_ = start;
  if ((now - start) * 1000 / sampleRate >= eouDebounceMs_) {
    eouDetected_ = true;
    const std::int64_t nowMs = now * 1000 / sampleRate;
    logger_.info("EOU confirmed at chunk " + std::to_string(processedChunks_) + " (" + std::to_string(nowMs) + "ms)");
    // Records the moment of confirmation, which lies at least the debounce time after the first
    // sighting.
    accumulatedEouTimestampsMs_.push_back(nowMs);
    if (eouCallback_ && tokenizer_) notices.emplace_back(eouCallback_, transcriptLocked());
  }
}

void StreamingEouAsrManager::reset() {
  std::lock_guard lock(mutex_);
  resetLocked();
}

// Clears everything that belongs to the current stream. Loaded models, tokenizer, callbacks,
// configuration and debounce stay, so new audio can follow directly.
void StreamingEouAsrManager::resetLocked() {
  audioBuffer_.clear();
  accumulatedTokenIds_.clear();
  accumulatedTokenTimestampsMs_.clear();
  accumulatedRawTokenStrings_.clear();
  accumulatedEouTimestampsMs_.clear();
  debugFeatureBuffer_.clear();
  processedChunks_ = 0;
  totalSamplesProcessed_ = 0;
  eouDetected_ = false;
  eouFirstDetectedAt_.reset();
  // A cache failure is logged and not thrown, so the decoder below is still reset.
  try {
    resetCachesLocked();
  } catch (const std::exception& error) {
    logger_.error(std::string("Failed to reset encoder caches: ") + error.what());
  }
  // There is no decoder before the first load.
  if (rnntDecoder_) rnntDecoder_->resetState();
}

// Resets the stream and releases the models, tokenizer and caches. Callbacks and settings remain,
// but a loadModels() call is needed before more audio can be processed.
void StreamingEouAsrManager::cleanup() {
  std::lock_guard lock(mutex_);
  resetLocked();
  streamingEncoder_.reset();
  decoder_.reset();
  joint_.reset();
  rnntDecoder_.reset();
  tokenizer_.reset();
  preCache_.reset();
  cacheLastChannel_.reset();
  cacheLastTime_.reset();
  cacheLastChannelLen_.reset();
  logger_.info("StreamingEouAsrManager resources cleaned up");
}

void StreamingEouAsrManager::injectSilence(double seconds) {
  // Checked before the conversion below, because turning a negative, infinite or NaN double into
  // an unsigned size is undefined.
  if (!std::isfinite(seconds) || seconds < 0) {
    throw std::invalid_argument("Silence must last a finite, non-negative number of seconds");
  }
  std::lock_guard lock(mutex_);
  // Half a second adds 8000 zero samples, and a fraction of a sample is cut off. The silence is
  // only queued, like appendAudio().
  audioBuffer_.resize(audioBuffer_.size() + static_cast<std::size_t>(seconds * sampleRate), 0.0F);
}

// An empty callback turns these notices off, as it is tested before one is queued.
void StreamingEouAsrManager::setEouCallback(TranscriptCallback callback) {
  std::lock_guard lock(mutex_);
  eouCallback_ = std::move(callback);
}

void StreamingEouAsrManager::setPartialCallback(TranscriptCallback callback) {
  std::lock_guard lock(mutex_);
  partialCallback_ = std::move(callback);
}

// Decodes all ids again on each call, so words split across chunks are joined correctly. Gives an
// empty string when no tokenizer is loaded.
std::string StreamingEouAsrManager::transcriptLocked() const {
  return tokenizer_ ? tokenizer_->decode(accumulatedTokenIds_) : std::string();
}

std::string StreamingEouAsrManager::getPartialTranscript() const {
  std::lock_guard lock(mutex_);
  return transcriptLocked();
}

// Returns a copy, in token order, so the caller can read it while streaming goes on.
std::vector<std::int64_t> StreamingEouAsrManager::getTokenTimestampsMs() const {
  std::lock_guard lock(mutex_);
  return accumulatedTokenTimestampsMs_;
}

std::vector<std::string> StreamingEouAsrManager::getRawTokenStrings() const {
  std::lock_guard lock(mutex_);
  return accumulatedRawTokenStrings_;
}

std::vector<std::int64_t> StreamingEouAsrManager::getEouTimestampsMs() const {
  std::lock_guard lock(mutex_);
  return accumulatedEouTimestampsMs_;
}

std::int64_t StreamingEouAsrManager::processedChunks() const {
  std::lock_guard lock(mutex_);
  return processedChunks_;
}

bool StreamingEouAsrManager::usesFusedDecoder() const {
  std::lock_guard lock(mutex_);
  return rnntDecoder_ && rnntDecoder_->usesFusedModel();
}

// Samples still waiting in the buffer, including the part kept for the next window's overlap.
std::size_t StreamingEouAsrManager::bufferedSamples() const {
  std::lock_guard lock(mutex_);
  return audioBuffer_.size();
}

// Writes the features as one flat list with its length. Without debug capture the list is empty
// and the count is 0.
void StreamingEouAsrManager::saveDebugFeatures(const fs::path& file) const {
  std::lock_guard lock(mutex_);
  const nlohmann::json document = {{"mel_features", debugFeatureBuffer_}, {"count", debugFeatureBuffer_.size()}};
  std::ofstream stream(file, std::ios::binary);
  if (!stream) {
    throw fs::filesystem_error("Cannot write debug features", file, std::make_error_code(std::errc::io_error));
  }
  stream << document.dump(2);
  // Opening can succeed and writing still fail, so the stream is tested again before success is
  // logged.
  if (!stream) throw fs::filesystem_error("Cannot write debug features", file, std::make_error_code(std::errc::io_error));
  logger_.info("Dumped " + std::to_string(debugFeatureBuffer_.size()) + " features to " + file.string());
}

// Converts frame numbers within a chunk to stream time. With ms320, frame 1 after three chunks has
// the base 3 * 4 = 12 and gives (12 + 1) * 80 = 1040 ms.
std::vector<std::int64_t> StreamingEouAsrManager::computeTokenTimestampsMs(std::int64_t baseFrame,
                                                                           const std::vector<std::int64_t>& tokenFrames,
                                                                           std::int64_t frameDurationMs) {
  std::vector<std::int64_t> times;
  times.reserve(tokenFrames.size());
  for (const auto frame : tokenFrames) times.push_back((baseFrame + frame) * frameDurationMs);
  return times;
}



}  // namespace vocastrand::asr::streaming
