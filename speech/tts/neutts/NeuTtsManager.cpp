/*
 * Puts settings checks, one shared model set and the log lines around NeuTtsSynthesizer.
 * synthesize() validates first, then gets the models from loadedModels() and builds a fresh
 * synthesizer for the call, so models_ is the only state that calls change and share. initialize()
 * runs the same loading path ahead of time, with progress and cancellation.
 */
#include "speech/tts/neutts/NeuTtsManager.hpp"

#include <algorithm>
#include <cstdio>

#include "speech/foundation/AppLogger.hpp"
#include "speech/tts/common/SamplingSettings.hpp"
#include "speech/tts/neutts/NeuTtsConstants.hpp"

namespace vocastrand::neutts {
namespace {

const AppLogger& logger() {
  static const AppLogger instance("NeuTtsManager");
  return instance;
}

// The format must hold exactly one conversion for a double. Output beyond 63 characters would be
// cut off by snprintf.
std::string formatted(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// The cast drops the fraction instead of rounding: 0.1999 seconds becomes "199".
std::string wholeMilliseconds(double seconds) { return std::to_string(static_cast<long long>(seconds * 1000.0)); }

}  // namespace

// One double carries either setting. It represents each int and each float exactly, so textForm()
// can cast back without loss.
NeuTtsSettingsError::NeuTtsSettingsError(Kind kind, std::string description, double value)
    : ErrorFamily(kind, std::move(description)), value_(value) {}

NeuTtsSettingsError NeuTtsSettingsError::invalidTopK(int value) {
  return {Kind::invalidTopK, "NeuTTS top-k must be at least 1 (got " + std::to_string(value) + ")",
          static_cast<double>(value)};
}

NeuTtsSettingsError NeuTtsSettingsError::invalidTemperature(float value, std::string description) {
  return {Kind::invalidTemperature, std::move(description), value};
}

std::string NeuTtsSettingsError::textForm() const {
  if (kind() == Kind::invalidTopK) return TextForm("invalidTopK").number("", static_cast<int>(value_)).str();
  return TextForm("invalidTemperature").number("", static_cast<float>(value_)).str();
}

void NeuTtsManager::initialize(const models::ProgressHandler& progressHandler, std::stop_token stop) {
  loadedModels(progressHandler, stop);
}

// Returns the set by value, so a caller keeps working with its own copy after the lock is
// released, even if another load replaces models_. A load that throws never reaches the store.
NeuTtsModels NeuTtsManager::loadedModels(const models::ProgressHandler& progressHandler, std::stop_token stop) {
  {
    std::lock_guard lock(mutex_);
    if (models_) return *models_;
  }
  auto loaded = NeuTtsModels::load(directory_, progressHandler, stop);
  {
    std::lock_guard lock(mutex_);
    models_ = loaded;
  }
  logger().info("NeuTTS-2E models ready");
  return loaded;
}

NeuTtsManager::Audio NeuTtsManager::synthesize(std::string_view text, std::string_view speaker,
                                               std::string_view emotion, float temperature, int topK,
                                               std::uint64_t seed) {
  // Settings are checked before the models are requested, so a bad value fails at once instead of
  // after a download.
  if (topK < 1) throw NeuTtsSettingsError::invalidTopK(topK);
  if (const auto problem =
          tts::samplingSettingProblem("NeuTTS temperature", temperature, tts::SettingRange::atLeast(0))) {
    throw NeuTtsSettingsError::invalidTemperature(temperature, *problem);
  }
  // The empty arguments mean that a load started from here reports no progress and cannot be
  // cancelled; calling initialize() first offers both.
  const auto result =
      NeuTtsSynthesizer(loadedModels({}, {})).synthesize(text, speaker, emotion, temperature, topK, seed);
  logger().info(summaryLine(result));
  return Audio{result.samples, NeuTtsConstants::sampleRate};
}

std::string NeuTtsManager::summaryLine(const NeuTtsSynthesizer::Result& result) {
  const double duration = static_cast<double>(result.samples.size()) / 24000.0;
  // The divisor is at least 1, so a result with no generated tokens does not divide by zero. For
  // example, 36000 samples give 1.50s, and 3 seconds of decoding over 75 tokens give 40.0 ms per
  // token.
  const double perToken = result.decodeSeconds * 1000.0 / std::max(result.generatedTokenCount, 1);
  return "Synthesized " + formatted("%.2f", duration) + "s (" + std::to_string(result.codeCount) +
         " codes): prefill " + wholeMilliseconds(result.prefillSeconds) + "ms, decode " + formatted("%.1f", perToken) +
         "ms/token, codec " + wholeMilliseconds(result.codecSeconds) + "ms";
}

}  // namespace vocastrand::neutts
