/*
 * Turns streamed audio into text by cutting the sample buffer into fixed chunks and decoding them
 * one after another with models loaded from one folder. A load must come first; after it, encoder
 * caches, recurrent state and the last token carry over from chunk to chunk until a reset. Public
 * methods take the mutex and leave the work to the ...Locked helpers, which expect it to be held
 * already. Notices and errors are collected under the lock and handed on after its release, so a
 * callback may call back into the manager.
 */
#include "speech/asr/streaming/nemotron/StreamingNemotronAsrManager.hpp"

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

namespace names = catalog::ModelNames::NemotronStreaming;
const std::string encoderFile(names::encoderInt8File);
const std::string decoderFile(names::decoderFile);
const std::string jointFile(names::jointFile);
const std::string fusedFile(names::decoderJointFile);
const std::string tokenizerFile(names::tokenizer);
const std::string metadataFile(names::metadata);

platform::ml::MLModelConfiguration defaultConfiguration() {
  platform::ml::MLModelConfiguration configuration;
  configuration.allowLowPrecisionAccumulationOnGPU = true;
  configuration.computeUnits = platform::ml::MLComputeUnits::cpuAndNeuralEngine;
  return configuration;
}

}  // namespace

// The requested chunk size only picks the repository to download; the geometry in use stays at the
// 2240-ms defaults until a folder's metadata replaces it.
StreamingNemotronAsrManager::StreamingNemotronAsrManager(std::optional<platform::ml::MLModelConfiguration> configuration,
                                                         std::optional<NemotronChunkSize> requestedChunkSize)
    : requestedChunkSize_(requestedChunkSize),
      mlConfiguration_(configuration ? std::move(*configuration) : defaultConfiguration()) {}

std::string StreamingNemotronAsrManager::displayName() const {
  std::lock_guard lock(mutex_);
  return "Nemotron 0.6B (" + std::to_string(config_.chunkMs) + "ms)";
}

NemotronStreamingConfig StreamingNemotronAsrManager::config() const {
  std::lock_guard lock(mutex_);
  return config_;
}

void StreamingNemotronAsrManager::loadModels(const fs::path& folder) {
  std::lock_guard lock(mutex_);
  loadFolderLocked(folder);
}

// Runs with the mutex held. The geometry comes first, because the mel extractor, the state arrays
// and the probe input are all sized from config_.
void StreamingNemotronAsrManager::loadFolderLocked(const fs::path& folder) {
  logger_.info("Loading Nemotron CoreML models from " + folder.string() + "...");
  // Optional models belong to the folder being loaded: none is kept from an earlier one.
  decoderJoint_.reset();
  if (fs::exists(folder / metadataFile)) {
    config_ = NemotronStreamingConfig::fromFile(folder / metadataFile);
    logger_.info("Loaded config: " + std::to_string(config_.chunkMs) + "ms chunks, " +
                 std::to_string(config_.chunkMelFrames) + " mel frames");
  }
  melExtractor_.emplace(config_.melFeatures);
  encoder_ = MLModel::load(folder / encoderFile, mlConfiguration_);
  decoder_ = MLModel::load(folder / decoderFile, mlConfiguration_);
  joint_ = MLModel::load(folder / jointFile, mlConfiguration_);
  // The presence of this file alone decides whether there is a fused model. The separate decoder
  // and joint are loaded in either case, since requireModelsLocked() insists on both.
  if (fs::exists(folder / fusedFile)) {
    decoderJoint_ = MLModel::load(folder / fusedFile, mlConfiguration_);
    logger_.info("Loaded fused decoder_joint (B1) — merged inner-loop path enabled");
  }
  tokenizer_ = std::make_shared<const Tokenizer>(folder / tokenizerFile);
  // The probe below feeds the encoder its caches, so they must exist in the shapes of the new
  // geometry before it runs.
  resetStatesLocked();
  // An encoder can load without error and still answer with zeros, which would look like endless
  // silence; the probe turns that into a load failure.
  if (!encoderProducesNonZeroOutputLocked()) {
    throw ASRError::encoderInstantiationFailed(
        "Nemotron int8 encoder returned all-zero output on a load-time probe — the encoder program did not "
        "instantiate; re-download or update the encoder model.");
  }
  // Starts the first real chunk from fresh state after the probe has used the caches.
  resetStatesLocked();
  logger_.info("Nemotron models loaded successfully (" + std::to_string(config_.chunkMs) + "ms chunks).");
}

// A configuration given here replaces the stored one and so also serves later loads; nullopt keeps
// the current one. The mutex is held through download and load, so other calls wait until both are
// over.
void StreamingNemotronAsrManager::loadModels(const std::optional<fs::path>& baseDirectory,
                                             std::optional<platform::ml::MLModelConfiguration> configuration,
                                             models::ProgressHandler progressHandler) {
  std::lock_guard lock(mutex_);
  if (configuration) mlConfiguration_ = std::move(*configuration);
  const catalog::Repo repo =
      requestedChunkSize_ ? NemotronChunkSizes::repo(*requestedChunkSize_) : catalog::Repo(catalog::Repo::nemotronStreaming2240);
  const fs::path base = baseDirectory.value_or(platform::paths::dataHome() / "Vocastrand" / "Models");
  const fs::path folder = base / repo.folderName();
  // The fused model and the metadata are not in the required list because loadFolderLocked() does
  // without them. The callback must be the ...Locked form: the public loadModels(folder) would
  // lock the same non-recursive mutex again.
  models::ModelHub::loadWithRecovery(repo, base, {encoderFile, decoderFile, jointFile, tokenizerFile}, std::nullopt,
                                     models::DownloadConfig::defaultConfig(), progressHandler,
                                     [&] { loadFolderLocked(folder); });
}

void StreamingNemotronAsrManager::loadModels() { loadModels(std::nullopt, std::nullopt, {}); }

// Runs one prediction on made-up mel values and returns true at the first non-zero output element.
// An empty output counts as all zero.
bool StreamingNemotronAsrManager::encoderProducesNonZeroOutputLocked() const {
  if (!encoder_ || !cacheChannel_ || !cacheTime_ || !cacheLen_) throw ASRError::notInitialized();
  auto mel = MLMultiArray::make({1, config_.melFeatures, config_.totalMelFrames}, MLMultiArrayDataType::float32);
  float* values = mel->data<float>();
  // A repeating ramp from 0.10 to 0.26 keeps the input non-zero and uneven: element 20 gives 20 %
  // 17 = 3, hence 0.13.
  for (std::int64_t i = 0; i < mel->count(); ++i) values[i] = 0.1F + 0.01F * static_cast<float>(i % 17);
  auto length = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
  // The whole input is declared valid, cached frames included: 9 + 224 = 233 with the default
  // geometry.
  length->data<std::int32_t>()[0] = static_cast<std::int32_t>(config_.totalMelFrames);
  const auto output = encoder_->prediction(MLDictionaryFeatureProvider({
      {"mel", MLFeatureValue(mel)},
      {"mel_length", MLFeatureValue(length)},
      {"cache_channel", MLFeatureValue(cacheChannel_)},
      {"cache_time", MLFeatureValue(cacheTime_)},
      {"cache_len", MLFeatureValue(cacheLen_)},
  }));
  const auto encoded = checkedOutput(output, "encoded", OutputContract{MLMultiArrayDataType::float32, {}, 0});
  if (!encoded) throw ASRError::processingFailed("Encoder probe produced no `encoded` output");
  for (std::int64_t i = 0; i < encoded->count(); ++i) {
    if (encoded->value(i) != 0.0) return true;
  }
  return false;
}

// Puts the encoder and the prediction network back to the start of a stream. Audio, tokens and
// timings are left alone; reset() clears those.
void StreamingNemotronAsrManager::resetStatesLocked() {
  // The arrays are moved out and handed back below, so the three members are empty in between and
  // must not be read there.
  EncoderCaches caches{std::move(cacheChannel_), std::move(cacheTime_), std::move(cacheLen_)};
  EncoderCacheManager::zeroOrMakeCaches(caches, {config_.cacheChannelShape, config_.cacheTimeShape, {1}});
  cacheChannel_ = std::move(caches.channel);
  cacheTime_ = std::move(caches.time);
  cacheLen_ = std::move(caches.len);
  // The length starts at 1, not 0, and has to be written after the caches are zeroed.
  cacheLen_->data<std::int32_t>()[0] = 1;
  melCache_.reset();
  // Shape [layers, 1, hidden], which is [2, 1, 640] by default; the same holds for cState_.
  hState_ = EncoderCacheManager::createZeroArray({config_.decoderLayers, 1, config_.decoderHidden},
                                                 MLMultiArrayDataType::float32);
  cState_ = EncoderCacheManager::createZeroArray({config_.decoderLayers, 1, config_.decoderHidden},
                                                 MLMultiArrayDataType::float32);
  // Decoding starts from blank as the previous token. By default that is 1024, one past the last
  // vocabulary id 1023.
  lastToken_ = static_cast<std::int32_t>(config_.blankIdx);
}

// The tokenizer is not checked here, since chunks can run without one; finishWithTokenTimings()
// checks it separately.
void StreamingNemotronAsrManager::requireModelsLocked() const {
  if (!melExtractor_ || !encoder_ || !decoder_ || !joint_) throw ASRError::notInitialized();
}

// Needs no models: samples are only converted and buffered until a later call decodes them.
void StreamingNemotronAsrManager::appendAudio(const platform::audio::AudioPCMBuffer& buffer) {
  std::lock_guard lock(mutex_);
  StreamingAsrUtils::appendAudio(buffer, audioConverter_, audioBuffer_);
}

std::string StreamingNemotronAsrManager::process(const platform::audio::AudioPCMBuffer& buffer,
                                                 std::stop_token stop) {
  Notices notices;
  std::exception_ptr failure;
  {
    std::lock_guard lock(mutex_);
    // Checked before the append, so a call that fails for want of models leaves the buffer as it
    // was.
    requireModelsLocked();
    StreamingAsrUtils::appendAudio(buffer, audioConverter_, audioBuffer_);
    failure = runChunksLocked(notices, false, stop);
  }
  // Notices of chunks that succeeded go out before the error of a later one is rethrown.
  StreamingAsrUtils::deliverThenRethrow(notices, failure);
  return "";
}

void StreamingNemotronAsrManager::processBufferedAudio(std::stop_token stop) {
  Notices notices;
  std::exception_ptr failure;
  {
    std::lock_guard lock(mutex_);
    requireModelsLocked();
    failure = runChunksLocked(notices, false, stop);
  }
  StreamingAsrUtils::deliverThenRethrow(notices, failure);
}

// Returns the error instead of throwing it, so that the caller can release the mutex and deliver
// notices first. By default a chunk is 224 × 160 = 35840 samples: of 80000 buffered samples two
// chunks are decoded and 8320 wait, unless toTheEnd is set.
std::exception_ptr StreamingNemotronAsrManager::runChunksLocked(Notices& notices, bool toTheEnd, std::stop_token stop) {
  const auto chunk = [&](std::span<const float> samples) {
    processChunkLocked(std::vector<float>(samples.begin(), samples.end()), notices, stop);
  };
  try {
    if (toTheEnd) {
      StreamingAsrUtils::processRemainingAudio(audioBuffer_, config_.chunkSamples(), config_.chunkSamples(), chunk,
                                               stop);
    } else {
      StreamingAsrUtils::processCompleteChunks(audioBuffer_, config_.chunkSamples(), config_.chunkSamples(), chunk,
                                               stop);
    }
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

std::string StreamingNemotronAsrManager::finish(std::stop_token stop) { return finishWithTokenTimings(stop).first; }

std::pair<std::string, std::vector<TokenTiming>> StreamingNemotronAsrManager::finishWithTokenTimings(
    std::stop_token stop) {
  Notices notices;
  std::exception_ptr failure;
  std::pair<std::string, std::vector<TokenTiming>> result;
  {
    std::lock_guard lock(mutex_);
    // Without this check transcriptLocked() would return an empty string and a missing tokenizer
    // would pass for silence.
    if (!tokenizer_) throw ASRError::notInitialized();
    requireModelsLocked();
    failure = runChunksLocked(notices, true, stop);
    // After a failure the tokens and timings gathered so far stay in place, so the utterance is
    // not closed.
    if (!failure) {
      result.first = transcriptLocked();
      // Only tokens and timings are closed off. Encoder caches and the frame base stay, so the
      // next utterance continues the stream and its clock.
      lastFinishTokenTimings_ = std::move(accumulatedTokenTimings_);
      accumulatedTokenTimings_.clear();
      accumulatedTokenIds_.clear();
      result.second = lastFinishTokenTimings_;
    }
  }
  StreamingAsrUtils::deliverThenRethrow(notices, failure);
  return result;
}

void StreamingNemotronAsrManager::reset() {
  std::lock_guard lock(mutex_);
  StreamingAsrUtils::resetSharedState(audioBuffer_, accumulatedTokenIds_, processedChunks_);
  accumulatedTokenTimings_.clear();
  absoluteFrameBase_ = 0;
  lastFinishTokenTimings_.clear();
  // A failure here is logged, not thrown; the buffer, tokens and counters are already cleared by
  // then.
  try {
    resetStatesLocked();
  } catch (const std::exception& error) {
    logger_.error(std::string("Failed to reset states: ") + error.what());
  }
}

void StreamingNemotronAsrManager::cleanup() {
  reset();
  // Locked only after reset(), which takes the same non-recursive mutex itself.
  std::lock_guard lock(mutex_);
  melExtractor_.reset();
  encoder_.reset();
  decoder_.reset();
  joint_.reset();
  decoderJoint_.reset();
  tokenizer_.reset();
  cacheChannel_.reset();
  cacheTime_.reset();
  cacheLen_.reset();
  melCache_.reset();
  hState_.reset();
  cState_.reset();
  logger_.info("StreamingNemotronAsrManager resources cleaned up");
}

void StreamingNemotronAsrManager::setPartialCallback(TranscriptCallback callback) {
  std::lock_guard lock(mutex_);
  partialCallback_ = std::move(callback);
}

// Decodes the full id list on each call, so the cost grows with the utterance.
std::string StreamingNemotronAsrManager::transcriptLocked() const {
  return tokenizer_ ? tokenizer_->decode(accumulatedTokenIds_) : std::string();
}

std::string StreamingNemotronAsrManager::getPartialTranscript() const {
  std::lock_guard lock(mutex_);
  return transcriptLocked();
}

// Covers the open utterance only: a successful finish empties it and moves the timings to
// lastFinishTokenTimings().
std::vector<TokenTiming> StreamingNemotronAsrManager::getTokenTimings() const {
  std::lock_guard lock(mutex_);
  return accumulatedTokenTimings_;
}

std::vector<TokenTiming> StreamingNemotronAsrManager::lastFinishTokenTimings() const {
  std::lock_guard lock(mutex_);
  return lastFinishTokenTimings_;
}

std::size_t StreamingNemotronAsrManager::bufferedSamples() const {
  std::lock_guard lock(mutex_);
  return audioBuffer_.size();
}

std::int64_t StreamingNemotronAsrManager::processedChunks() const {
  std::lock_guard lock(mutex_);
  return processedChunks_;
}

std::int64_t StreamingNemotronAsrManager::absoluteFrameBase() const {
  std::lock_guard lock(mutex_);
  return absoluteFrameBase_;
}

// 0 means that no caches exist, as before the first load or after cleanup().
std::int64_t StreamingNemotronAsrManager::cacheLength() const {
  std::lock_guard lock(mutex_);
  return cacheLen_ ? static_cast<std::int64_t>(cacheLen_->value(0)) : 0;
}

}  // namespace vocastrand::asr::streaming
