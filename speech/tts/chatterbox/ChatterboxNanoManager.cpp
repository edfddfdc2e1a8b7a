/*
 * Holds one Nano model set, loaded on first need for the capacity given at construction, and runs
 * syntheses on it one at a time under a mutex. Settings are checked before the lock, then the
 * models are loaded if absent, and a synthesizer made for that call produces the samples. The
 * settings check and the log line come from the multilingual manager, so both engines report them
 * alike.
 */
#include "speech/tts/chatterbox/ChatterboxNanoManager.hpp"

#include "speech/catalog/RawValues.hpp"
#include "speech/foundation/AppLogger.hpp"
#include "speech/tts/chatterbox/ChatterboxError.hpp"
#include "speech/tts/chatterbox/ChatterboxManager.hpp"
#include "speech/tts/chatterbox/ChatterboxNanoConstants.hpp"
#include "speech/tts/chatterbox/ChatterboxNanoSynthesizer.hpp"

namespace vocastrand::tts::chatterbox {

namespace {

const AppLogger& logger() {
  static const AppLogger instance("ChatterboxNanoManager");
  return instance;
}

}  // namespace

// The capacity is const, so the loaded set cannot drift from it. Using the other capacity takes
// another manager.
ChatterboxNanoManager::ChatterboxNanoManager(ChatterboxNanoOutputCapacity outputCapacity,
                                             std::optional<std::filesystem::path> directory)
    : outputCapacity_(outputCapacity), directory_(std::move(directory)) {}

void ChatterboxNanoManager::initialize(const models::ProgressHandler& progressHandler, std::stop_token stop) {
  std::lock_guard lock(mutex_);
  initializeLocked(progressHandler, stop);
}

// Expects mutex_ to be held by the caller; locking it again here would be undefined behaviour, as
// it is not recursive.
void ChatterboxNanoManager::initializeLocked(const models::ProgressHandler& progressHandler, std::stop_token stop) {
  if (models_) return;
  // If load() throws, models_ stays empty and the next call starts over.
  models_ = ChatterboxNanoModels::load(directory_, outputCapacity_, progressHandler, stop);
  logger().info("Chatterbox Nano models ready (" + std::string(catalog::rawValue(outputCapacity_)) + " capacity)");
}

bool ChatterboxNanoManager::isLoaded() const {
  std::lock_guard lock(mutex_);
  return models_.has_value();
}

ChatterboxNanoManager::Audio ChatterboxNanoManager::synthesize(const std::string& text, float temperature, int topK,
                                                               float topP, float repetitionPenalty,
                                                               std::uint64_t seed) {
  // Checked in this order, with the first problem thrown, and before the lock, so a bad value does
  // not wait for a running synthesis.
  ChatterboxManager::requireUsableSettings({{"temperature", temperature, SettingRange::atLeast(0)},
                                            {"topP", topP, SettingRange::between(0, 1)},
                                            {"repetitionPenalty", repetitionPenalty, SettingRange::above(0)}});
  std::lock_guard lock(mutex_);
  // This implicit load reports no progress and cannot be stopped through its empty token.
  if (!models_) initializeLocked({}, {});
  if (!models_) throw ChatterboxError::processingFailed("models unavailable");
  auto result = ChatterboxNanoSynthesizer(*models_).synthesize(text, temperature, topK, topP, repetitionPenalty, seed);
  // Logged before the move below, because the line computes the duration from result.samples.
  logger().info(ChatterboxManager::synthesisLogLine(result));
  return Audio{std::move(result.samples), ChatterboxNanoConstants::sampleRate};
}

}  // namespace vocastrand::tts::chatterbox
