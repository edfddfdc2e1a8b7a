/*
 * Guards one lazily loaded model set with a mutex and runs each synthesis against it. A synthesis
 * checks its settings first, then takes the lock, loads the models if they are absent, runs a
 * synthesizer made for that call, logs the timings and hands over the samples. The settings check
 * and the log line are static and touch no manager state, so the Nano manager uses them too.
 */
#include "speech/tts/chatterbox/ChatterboxManager.hpp"

#include <algorithm>
#include <cstdio>

#include "speech/foundation/AppLogger.hpp"
#include "speech/tts/chatterbox/ChatterboxConstants.hpp"
#include "speech/tts/chatterbox/ChatterboxError.hpp"

namespace vocastrand::tts::chatterbox {

namespace {

const AppLogger& logger() {
  static const AppLogger instance("ChatterboxManager");
  return instance;
}

// The format must consume exactly one double. Text beyond 63 characters is cut off by snprintf.
std::string formatted(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// The cast drops the fraction instead of rounding: 0.0128 seconds prints as 12.
std::string wholeMilliseconds(double seconds) { return std::to_string(static_cast<std::int64_t>(seconds * 1000.0)); }

}  // namespace

ChatterboxManager::ChatterboxManager(std::optional<std::filesystem::path> directory) : directory_(std::move(directory)) {}

void ChatterboxManager::initialize(const models::ProgressHandler& progressHandler, std::stop_token stop) {
  std::lock_guard lock(mutex_);
  initializeLocked(progressHandler, stop);
}

// The caller must already hold mutex_. The mutex is not recursive, so synthesize() has to call
// this and not initialize().
void ChatterboxManager::initializeLocked(const models::ProgressHandler& progressHandler, std::stop_token stop) {
  if (models_) return;
  // The member is assigned only after load() returns, so an exception leaves it empty and a later
  // call loads again.
  models_ = ChatterboxModels::load(directory_, progressHandler, stop);
  logger().info("Chatterbox Multilingual models ready");
}

bool ChatterboxManager::isLoaded() const {
  std::lock_guard lock(mutex_);
  return models_.has_value();
}

ChatterboxManager::Audio ChatterboxManager::synthesize(const std::string& text, const std::string& language,
                                                       float cfgWeight, float temperature, float repetitionPenalty,
                                                       float minP, float topP, std::uint64_t seed) {
  // Runs before the lock is taken, so an unusable setting is reported without waiting for another
  // synthesis or loading models. The order of this list decides which problem is reported when
  // several settings are bad.
  requireUsableSettings({{"cfgWeight", cfgWeight, {}},
                         {"temperature", temperature, SettingRange::atLeast(0)},
                         {"repetitionPenalty", repetitionPenalty, SettingRange::above(0)},
                         {"minP", minP, SettingRange::between(0, 1)},
                         {"topP", topP, SettingRange::between(0, 1)}});
  std::lock_guard lock(mutex_);
  // A load started here has no progress handler and a stop token without a stop source, so it
  // cannot be cancelled through the token. Call initialize() first to get either.
  if (!models_) initializeLocked({}, {});
  if (!models_) throw ChatterboxError::processingFailed("models unavailable");
  auto result = ChatterboxSynthesizer(*models_).synthesize(text, language, cfgWeight, temperature, repetitionPenalty,
                                                            minP, topP, seed);
  // The log line reads samples.size(), so it must be built before the samples are moved out below.
  logger().info(synthesisLogLine(result));
  return Audio{std::move(result.samples), ChatterboxConstants::sampleRate};
}

void ChatterboxManager::requireUsableSettings(std::initializer_list<Setting> settings) {
  for (const Setting& setting : settings) {
    if (const auto problem = samplingSettingProblem(setting.name, setting.value, setting.range)) {
      throw ChatterboxError::processingFailed(*problem);
    }
  }
}

// Derives audio length from the sample count and decode speed from the sampled tokens: 48000
// samples print as 2.00s, and 1.5 seconds over 100 sampled tokens print as 15.0ms/token. The token
// count in brackets is speechTokenCount, a separate field from the divisor.
std::string ChatterboxManager::synthesisLogLine(const ChatterboxSynthesizer::Result& result) {
  const double duration = static_cast<double>(result.samples.size()) / 24000.0;
  // Counting at least one token keeps the division defined when nothing was sampled.
  const double perToken =
      result.decodeSeconds * 1000.0 / static_cast<double>(std::max<std::int64_t>(result.sampledTokenCount, 1));
  return "Synthesized " + formatted("%.2f", duration) + "s (" + std::to_string(result.speechTokenCount) +
         " tokens): prefill " + wholeMilliseconds(result.prefillSeconds) + "ms, decode " + formatted("%.1f", perToken) +
         "ms/token, flow " + wholeMilliseconds(result.flowSeconds) + "ms, vocoder " +
         wholeMilliseconds(result.vocoderSeconds) + "ms";
}

}  // namespace vocastrand::tts::chatterbox
