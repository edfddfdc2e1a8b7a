#pragma once
// The public entry of the multilingual Chatterbox engine. initialize() downloads (when needed)
// and loads the model set once; synthesize() loads it first when that has not happened, then
// speaks one text in one of the eighteen supported languages with explicit sampling settings and
// a seed (ChatterboxConstants holds the recommended values).
//
// An actor: every public call holds the manager's lock for its whole run, so initialisations and
// syntheses never overlap. A failed initialisation leaves the manager unloaded and the next call
// tries again; a failed synthesis keeps the loaded models. Progress handlers may be called from
// any thread.

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "speech/models/DownloadTypes.hpp"
#include "speech/tts/common/SamplingSettings.hpp"
#include "speech/tts/chatterbox/ChatterboxModels.hpp"
#include "speech/tts/chatterbox/ChatterboxSynthesizer.hpp"

namespace vocastrand::tts::chatterbox {

class ChatterboxManager {
 public:
  struct Audio {
    std::vector<float> samples;  // mono, after the fade-in, not clipped
    int sampleRate = 24000;
  };

  // `directory`: the models cache root (default: TtsCacheDirectory::ensure() / "Models").
  explicit ChatterboxManager(std::optional<std::filesystem::path> directory = std::nullopt);

  // Does nothing when the models are loaded; otherwise ChatterboxModels::load's errors pass on.
  void initialize(const models::ProgressHandler& progressHandler = {}, std::stop_token stop = {});

  // Refuses, before any work, a cfgWeight that is not finite, a temperature below 0, a
  // repetitionPenalty not above 0, and a minP or topP outside [0, 1] (ChatterboxError
  // processingFailed naming the setting).
  Audio synthesize(const std::string& text, const std::string& language, float cfgWeight, float temperature,
                   float repetitionPenalty, float minP, float topP, std::uint64_t seed);

  bool isLoaded() const;

  // The info line logged after a synthesis: duration, speech tokens and the stage timings.
  static std::string synthesisLogLine(const ChatterboxSynthesizer::Result& result);

  // A sampling setting with the values its sampler can use.
  struct Setting {
    std::string_view name;
    float value;
    SettingRange range;
  };
  // Throws ChatterboxError::processingFailed for the first setting that is not usable.
  static void requireUsableSettings(std::initializer_list<Setting> settings);

 private:
  void initializeLocked(const models::ProgressHandler& progressHandler, std::stop_token stop);

  mutable std::mutex mutex_;
  std::optional<std::filesystem::path> directory_;
  std::optional<ChatterboxModels> models_;
};

}  // namespace vocastrand::tts::chatterbox
