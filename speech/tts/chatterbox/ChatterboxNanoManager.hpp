#pragma once
// The public entry of Chatterbox Nano, made for one output capacity. initialize() downloads (when
// needed) and loads the model set once; synthesize() loads it first when that has not happened,
// then speaks one text with explicit sampling settings and a seed (ChatterboxNanoConstants holds
// the recommended values: temperature 0.8, top-k 1000, top-p 0.95, repetition penalty 1.2).
//
// An actor: every public call holds the manager's lock for its whole run, so initialisations and
// syntheses never overlap. A failed initialisation leaves the manager unloaded and the next call
// tries again; a failed synthesis keeps the loaded models. Progress handlers may be called from
// any thread.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "speech/models/DownloadTypes.hpp"
#include "speech/tts/ChatterboxNanoOutputCapacity.hpp"
#include "speech/tts/chatterbox/ChatterboxNanoModels.hpp"

namespace vocastrand::tts::chatterbox {

class ChatterboxNanoManager {
 public:
  struct Audio {
    std::vector<float> samples;  // mono, after the fade-in, not clipped
    int sampleRate = 24000;
  };

  // `directory`: the models cache root (default: TtsCacheDirectory::ensure() / "Models").
  explicit ChatterboxNanoManager(ChatterboxNanoOutputCapacity outputCapacity,
                                 std::optional<std::filesystem::path> directory = std::nullopt);

  // Does nothing when the models are loaded; otherwise ChatterboxNanoModels::load's errors pass on.
  void initialize(const models::ProgressHandler& progressHandler = {}, std::stop_token stop = {});

  // Refuses, before any work, a temperature below 0, a topP outside [0, 1] and a
  // repetitionPenalty not above 0, or any of them not finite (ChatterboxError processingFailed);
  // every topK is taken (below 1 or beyond the vocabulary it keeps every token).
  Audio synthesize(const std::string& text, float temperature, int topK, float topP, float repetitionPenalty,
                   std::uint64_t seed);

  bool isLoaded() const;
  ChatterboxNanoOutputCapacity outputCapacity() const noexcept { return outputCapacity_; }

 private:
  void initializeLocked(const models::ProgressHandler& progressHandler, std::stop_token stop);

  mutable std::mutex mutex_;
  std::optional<ChatterboxNanoModels> models_;
  const ChatterboxNanoOutputCapacity outputCapacity_;
  std::optional<std::filesystem::path> directory_;
};

}  // namespace vocastrand::tts::chatterbox
