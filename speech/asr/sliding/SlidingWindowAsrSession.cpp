/*
 * Keeps two independent registries keyed by audio source, one of sliding-window managers and one
 * of engines, behind a single mutex. The public methods lock that mutex for their whole run, so
 * lookup, creation and registration form one step. Managers are fed from one model set, loaded on
 * first need and held until clean-up, while engines load their own. Callers share ownership of
 * what they receive, so removing an entry drops only the session's reference.
 */
#include "speech/asr/sliding/SlidingWindowAsrSession.hpp"

#include <string>

#include "speech/asr/streaming/StreamingModelFactory.hpp"
#include "speech/foundation/ErrorText.hpp"

namespace vocastrand::asr::sliding {

SlidingWindowAsrSession::SlidingWindowAsrSession() { logger_.info("Created new SlidingWindowAsrSession"); }

void SlidingWindowAsrSession::loadModels() {
  std::lock_guard lock(mutex_);
  loadModelsLocked();
}

// Expects the caller to hold mutex_. It exists apart from loadModels because createStream needs
// the models while already holding the lock, and a std::mutex must not be locked again by the same
// thread.
void SlidingWindowAsrSession::loadModelsLocked() {
  if (loadedModels_) {
    logger_.info("Models already loaded, skipping initialization");
    return;
  }
  logger_.info("Loading ASR models for session...");
  const auto folder = AsrModels::download(std::nullopt, false, AsrModelVersion::v3, ParakeetEncoderPrecision::int8);
  // Assigned only once both steps have succeeded: if the download or the load throws,
  // loadedModels_ stays empty and the next call tries again.
  loadedModels_ = AsrModels::load(folder, AsrModelVersion::v3, ParakeetEncoderPrecision::int8);
  logger_.info("ASR models loaded successfully");
}

bool SlidingWindowAsrSession::hasLoadedModels() {
  std::lock_guard lock(mutex_);
  return loadedModels_.has_value();
}

std::shared_ptr<SlidingWindowAsrManager> SlidingWindowAsrSession::createStream(AudioSource source,
                                                                               const SlidingWindowAsrConfig& config) {
  std::lock_guard lock(mutex_);
  const std::string name(caseName(source));
  if (const auto found = streams_.find(source); found != streams_.end()) {
    logger_.warning("Stream already exists for source: " + name + ". Returning existing stream.");
    return found->second;
  }
  if (!loadedModels_) loadModelsLocked();
  if (!loadedModels_) throw SlidingWindowAsrError::modelsNotLoaded();
  logger_.info("Creating new stream for source: " + name);
  auto manager = std::make_shared<SlidingWindowAsrManager>(config);
  manager->loadModels(*loadedModels_);
  manager->startStreaming(source);
  // Registration comes last, so a manager that failed to load or start never occupies the source's
  // slot, and a later call can create a fresh one.
  streams_[source] = manager;
  return manager;
}

std::shared_ptr<SlidingWindowAsrManager> SlidingWindowAsrSession::getStream(AudioSource source) {
  std::lock_guard lock(mutex_);
  const auto found = streams_.find(source);
  return found == streams_.end() ? nullptr : found->second;
}

void SlidingWindowAsrSession::removeStream(AudioSource source) {
  std::lock_guard lock(mutex_);
  if (streams_.erase(source) > 0) logger_.info("Removed stream for source: " + std::string(caseName(source)));
}

std::map<AudioSource, std::shared_ptr<SlidingWindowAsrManager>> SlidingWindowAsrSession::activeStreams() {
  std::lock_guard lock(mutex_);
  // The caller gets a copy of the map, so later additions and removals do not show in it, but its
  // pointers refer to the same live managers.
  return streams_;
}

std::shared_ptr<streaming::StreamingAsrManager> SlidingWindowAsrSession::createEngine(
    streaming::StreamingModelVariant variant, AudioSource source) {
  std::lock_guard lock(mutex_);
  const std::string name(caseName(source));
  if (const auto found = engines_.find(source); found != engines_.end()) {
    logger_.warning("Engine already exists for source: " + name + ". Returning existing engine.");
    return found->second;
  }
  logger_.info("Creating " + std::string(streaming::StreamingModelVariants::displayName(variant)) +
               " engine for source: " + name);
  std::shared_ptr<streaming::StreamingAsrManager> engine = streaming::StreamingModelVariants::createManager(variant);
  engine->loadModels();
  // As with streams, the slot is filled only after loadModels has returned. The map therefore
  // holds only loaded engines and no null pointers, which cleanup relies on when it dereferences
  // them.
  engines_[source] = engine;
  return engine;
}

std::shared_ptr<streaming::StreamingAsrManager> SlidingWindowAsrSession::getEngine(AudioSource source) {
  std::lock_guard lock(mutex_);
  const auto found = engines_.find(source);
  return found == engines_.end() ? nullptr : found->second;
}

void SlidingWindowAsrSession::removeEngine(AudioSource source) {
  std::lock_guard lock(mutex_);
  if (engines_.erase(source) > 0) logger_.info("Removed engine for source: " + std::string(caseName(source)));
}

void SlidingWindowAsrSession::cleanup() {
  std::lock_guard lock(mutex_);
  logger_.info("Cleaning up SlidingWindowAsrSession...");
  for (const auto& [source, manager] : streams_) {
    manager->cancel();
    logger_.info("Cancelled stream for source: " + std::string(caseName(source)));
  }
  for (const auto& [source, engine] : engines_) {
    try {
      engine->reset();
    } catch (const std::exception&) {
      // A failing reset does not stop the clean-up; the engine is dropped anyway.
      logger_.debug("Engine reset failed: " + currentErrorText());
    }
    logger_.info("Reset engine for source: " + std::string(caseName(source)));
  }
  streams_.clear();
  engines_.clear();
  // With the optional empty again, the next createStream or loadModels loads the set anew, so the
  // session can be used again after clean-up.
  loadedModels_.reset();
  logger_.info("SlidingWindowAsrSession cleanup complete");
}

}  // namespace vocastrand::asr::sliding
