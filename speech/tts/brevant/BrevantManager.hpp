#pragma once
// The Brevant engine's public entry: English text or an IPA phoneme string into 24 kHz mono
// samples. initialize() downloads and loads the models, then the English front end (the shared
// G2P model and the Misaki lexicon restricted to Brevant's symbols); a front end that cannot be
// loaded is logged and replaced by one with empty tables, so initialize() still succeeds and
// phoneme input keeps working. Phonemes are cut into chunks of at most 240 characters; chunk i is
// synthesised with seed noiseSeed + i (wrapping) and follows a pause chosen by the last character
// of chunk i - 1 (also when that chunk was skipped for holding no known symbol).
//
// Thread safety: an actor; every member takes the manager's lock for its whole run.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ml/MLModel.hpp"
#include "speech/foundation/AppLogger.hpp"
#include "speech/tts/brevant/BrevantConstants.hpp"
#include "speech/tts/brevant/BrevantModelStore.hpp"
#include "speech/tts/brevant/BrevantSynthesizer.hpp"
#include "speech/tts/styletts2/StyleTTS2Phonemizer.hpp"

namespace vocastrand::tts::brevant {

class BrevantManager {
 public:
  using ComputeUnits = platform::ml::MLComputeUnits;
  static constexpr int sampleRate = BrevantConstants::sampleRate;

  BrevantManager(BrevantVariant variant, std::optional<std::filesystem::path> directory, ComputeUnits computeUnits,
                 float noiseScale, float speed);

  // A manager with the default noise scale and speed, initialised; initialize()'s error is thrown.
  static std::unique_ptr<BrevantManager> downloadAndCreate(BrevantVariant variant,
                                                           std::optional<std::filesystem::path> directory,
                                                           ComputeUnits computeUnits, std::stop_token stop = {});

  // Does nothing when available. Model errors are thrown (the manager stays unavailable); front-end
  // errors are logged and leave a phonemizer with empty tables.
  void initialize(std::stop_token stop = {});
  bool isAvailable() const;

  // The text phonemised (errors as BrevantError::phonemizationFailed(<the error>)), then spoken
  // as synthesize(ipa). notInitialized without a phonemizer.
  std::vector<float> synthesizeText(std::string_view text, std::uint64_t noiseSeed, std::stop_token stop = {});
  // Throws notInitialized without a synthesizer; inputProcessingFailed("no speakable phonemes in
  // input") when the chunker gives nothing and ("synthesis produced no audio") when no chunk holds
  // a known symbol; the synthesizer's errors unchanged; a stop request between chunks as the
  // platform's cancellation error.
  std::vector<float> synthesizeIpa(std::string_view ipa, std::uint64_t noiseSeed, std::stop_token stop = {});

  // Unloads the models and drops store, synthesizer and phonemizer.
  void cleanup();

  // Zero samples put after a chunk, by its last character once spaces and tabs are trimmed:
  // ? 6720, ! 5760, . 5280, ; 3840, : 3120, , 2160, anything else (or nothing) 1920.
  static int pauseSamples(std::string_view chunk);

  // The phonemizer in use (none before initialize()); for inspection.
  std::shared_ptr<const styletts2::StyleTTS2Phonemizer> phonemizer() const;

 private:
  void loadFrontEnd(std::stop_token stop);

  const AppLogger logger_;
  const BrevantVariant variant_;
  const std::optional<std::filesystem::path> directory_;
  const ComputeUnits computeUnits_;
  const float noiseScale_;
  const float speed_;

  mutable std::mutex mutex_;
  std::shared_ptr<BrevantModelStore> store_;
  std::optional<BrevantSynthesizer> synthesizer_;
  std::shared_ptr<const styletts2::StyleTTS2Phonemizer> phonemizer_;
};

}  // namespace vocastrand::tts::brevant
