/*
 * Holds the installed model set and answers questions about it, builds the preprocessor's input
 * arrays and renders token ids as text. Public methods that read or replace the set take mutex_
 * and then use the Locked helpers, which expect it to be held already; calling a public one from
 * inside would deadlock, as the mutex is not recursive. The window handler has its own mutex. Work
 * on the shared array cache is handed to the thread pool and captures nothing of the manager, so
 * it may run after the manager is gone.
 */
#include "speech/asr/AsrManager.hpp"

#include <algorithm>
#include <cstring>

#include "speech/foundation/MLArrayCache.hpp"
#include "speech/foundation/ThreadPool.hpp"
#include "speech/text/Utf8.hpp"

namespace vocastrand::asr {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using platform::ml::MLMultiArrayPtr;

namespace {

// Used until a set is installed; install() replaces these ids with ones looked up in that set's
// vocabulary.
std::set<int> defaultPunctuationTokenIds() {
  const auto& tokens = ASRConstants::punctuationTokens();
  return {tokens.begin(), tokens.end()};
}

void clearSharedArrayCache() {
  (void)ThreadPool::shared().submit([](std::stop_token) { sharedMLArrayCache().clear(); });
}

}  // namespace

AsrManager::AsrManager(ASRConfig config, std::optional<AsrModels> models)
    : config_(std::move(config)), punctuationTokenIds_(defaultPunctuationTokenIds()) {
  // No lock is needed, since no other thread can know the object yet.
  if (models) install(std::move(*models));
  (void)ThreadPool::shared().submit([](std::stop_token) {
    // The first shape is the one preprocessorInputLocked() requests for a full 240,000-sample
    // window.
    sharedMLArrayCache().prewarm({{{1, 240000}, MLMultiArrayDataType::float32},
                                  {{1}, MLMultiArrayDataType::int32},
                                  {{2, 1, 640}, MLMultiArrayDataType::float32}});
  });
  // The progress stream exists before the first transcription.
  progressEmitter_->ensureSession();
}

// Must run under mutex_, except from the constructor. The members are copied out first and the set
// is moved last, because moving it earlier would leave them empty. The punctuation ids are derived
// from the vocabulary assigned just before.
void AsrManager::install(AsrModels models) {
  preprocessorModel_ = models.preprocessor;
  encoderModel_ = models.encoder;
  encoderLadder_ = models.encoderLadder;
  decoderModel_ = models.decoder;
  jointModel_ = models.joint;
  vocabulary_ = models.vocabulary;
  punctuationTokenIds_ = ASRConstants::punctuationTokenIds(vocabulary_);
  asrModels_ = std::move(models);
}

void AsrManager::loadModels(AsrModels models) {
  std::lock_guard lock(mutex_);
  logger_.info("Loading AsrManager with provided models");
  install(std::move(models));
  logger_.info("AsrManager loaded successfully with provided models");
}

bool AsrManager::isAvailableLocked() const {
  // After cleanup() this test alone makes the manager unavailable until the next loadModels().
  if (!decoderModel_ || !jointModel_) return false;
  if (asrModels_ && asrModels_->version != AsrModelVersion::tdtCtc110m) {
    return preprocessorModel_ && encoderModel_;
  }
  return preprocessorModel_ != nullptr;
}

bool AsrManager::isAvailable() {
  std::lock_guard lock(mutex_);
  return isAvailableLocked();
}

int AsrManager::decoderLayerCount() {
  std::lock_guard lock(mutex_);
  return asrModels_ ? decoderLayers(asrModels_->version) : 2;
}

std::vector<double> AsrManager::encoderLadderSeconds() {
  std::lock_guard lock(mutex_);
  std::vector<double> seconds;
  for (const auto& function : encoderLadder_) seconds.push_back(function.seconds);
  return seconds;
}

bool AsrManager::melChunkContext() {
  std::lock_guard lock(mutex_);
  // Reads the raw override and not config_.melChunkContext(), whose fallback of true would hide
  // the v3 family's default of false.
  if (config_.melChunkContextOverride) return *config_.melChunkContextOverride;
  return !asrModels_ || !isV3Family(asrModels_->version);
}

std::optional<AsrModelVersion> AsrManager::version() {
  std::lock_guard lock(mutex_);
  if (!asrModels_) return std::nullopt;
  return asrModels_->version;
}

std::optional<AsrModels> AsrManager::asrModels() {
  std::lock_guard lock(mutex_);
  // The caller's copy shares ownership of the models, so they stay loaded after cleanup() for as
  // long as it is held.
  return asrModels_;
}

std::string AsrManager::convertTokensToText(const std::vector<int>& tokenIds) {
  std::lock_guard lock(mutex_);
  return textLocked(tokenIds);
}

std::string AsrManager::textLocked(const std::vector<int>& tokenIds) const { return textOf(vocabulary_, tokenIds); }

// Ids without an entry are skipped silently. The pieces are joined before the markers are
// converted, so spacing is settled over the whole text and not per piece. Being static, it needs
// no lock.
std::string AsrManager::textOf(const TokenVocabulary& vocabulary, const std::vector<int>& tokenIds) {
  if (tokenIds.empty()) return {};
  std::string joined;
  for (int id : tokenIds) {
    const auto piece = vocabulary.find(id);
    if (piece != vocabulary.end()) joined += piece->second;
  }
  return ASRConstants::textFromPieces(joined);
}

platform::ml::MLDictionaryFeatureProvider AsrManager::preparePreprocessorInput(const std::vector<float>& samples,
                                                                                std::optional<std::int32_t> actualLength) {
  std::lock_guard lock(mutex_);
  // The count equals the sample count, so nothing is padded, and without borrowing the samples are
  // copied: the returned provider does not depend on the caller's vector.
  return preprocessorInputLocked({samples, static_cast<std::int64_t>(samples.size())}, actualLength);
}

platform::ml::MLDictionaryFeatureProvider AsrManager::preprocessorInputLocked(PaddedSamples window,
                                                                               std::optional<std::int32_t> actualLength,
                                                                               std::int64_t zeroFrom, std::int64_t zeroTo,
                                                                               bool borrowSamples) {
  const std::int64_t count = window.count;
  // Samples beyond the count are ignored and missing ones become zeros: 20,000 samples in a
  // 240,000 window leave 220,000 zeros.
  const auto given = std::min(static_cast<std::int64_t>(window.samples.size()), count);
  zeroFrom = std::clamp<std::int64_t>(zeroFrom, 0, count);
  // Clamped from zeroFrom upwards, so a reversed or outside range becomes empty. With a count of
  // 16,000, the range 20,000 to 30,000 becomes 16,000 to 16,000. zeroFrom has to be clamped first
  // to be a valid lower bound.
  zeroTo = std::clamp<std::int64_t>(zeroTo, zeroFrom, count);
  MLMultiArrayPtr audio;
  if (borrowSamples && given == count && zeroFrom == zeroTo && count > 0) {
    // Nothing to pad or zero: the model reads the samples where they are (the runtime never writes
    // an input array).
    audio = MLMultiArray::wrap(const_cast<float*>(window.samples.data()), {1, count}, MLMultiArrayDataType::float32,
                               {count, 1});
  } else {
    // The copy and the fill after it write every element between them, so whatever a reused array
    // held before does not matter.
    audio = sharedMLArrayCache().getArray({1, count}, MLMultiArrayDataType::float32);
    auto* data = static_cast<float*>(audio->dataPointer());
    if (given > 0) std::memcpy(data, window.samples.data(), static_cast<std::size_t>(given) * sizeof(float));
    std::fill(data + given, data + count, 0.0F);
    // Runs after the copy, so it silences real samples inside the range too.
    std::fill(data + zeroFrom, data + zeroTo, 0.0F);
  }
  auto length = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
  // Without an explicit length the whole count is declared, padding included, so a padded window
  // must pass its real length to have the zeros left out.
  static_cast<std::int32_t*>(length->dataPointer())[0] = actualLength.value_or(static_cast<std::int32_t>(count));
  return platform::ml::MLDictionaryFeatureProvider({{"audio_signal", audio}, {"audio_length", length}});
}

std::set<int> AsrManager::punctuationTokenIds() {
  std::lock_guard lock(mutex_);
  return punctuationTokenIds_;
}

const TokenVocabulary& AsrManager::vocabulary() {
  std::lock_guard lock(mutex_);
  return vocabulary_;
}

const platform::ml::MLPredictionOptions& AsrManager::predictionOptions() {
  std::lock_guard lock(mutex_);
  return predictionOptionsLocked();
}

const platform::ml::MLPredictionOptions& AsrManager::predictionOptionsLocked() {
  // Built once and kept, also across cleanup(), so later calls return the same object.
  if (!predictionOptions_) predictionOptions_ = AsrModels::optimizedPredictionOptions();
  return *predictionOptions_;
}

// Does not take mutex_, so the stream can be fetched while another operation holds the manager.
std::shared_ptr<ProgressStream> AsrManager::transcriptionProgressStream() { return progressEmitter_->ensureSession(); }

void AsrManager::setWindowHandler(WindowHandler handler) {
  std::lock_guard lock(handlerMutex_);
  windowHandler_ = std::move(handler);
}

AsrManager::WindowHandler AsrManager::windowHandler() {
  std::lock_guard lock(handlerMutex_);
  // Returns a copy, so the handler is called without this lock held and may itself replace the
  // handler.
  return windowHandler_;
}

void AsrManager::reset() { clearSharedArrayCache(); }

// Clears the models but not the vocabulary or punctuation ids. Answers that depend on the version
// fall back to those for no set: after a tdtCtc110m set, decoderLayerCount() goes from 1 to 2.
void AsrManager::cleanup() {
  std::lock_guard lock(mutex_);
  asrModels_.reset();
  preprocessorModel_.reset();
  encoderModel_.reset();
  encoderLadder_.clear();
  decoderModel_.reset();
  jointModel_.reset();
  clearSharedArrayCache();
  logger_.info("AsrManager resources cleaned up");
}

}  // namespace vocastrand::asr
