#pragma once
// The entry to the Supertonic-3 engine: create, initialize() (download when needed, load the
// models and the character indexer), synthesize text as often as needed, cleanup().
//
// synthesize() chunks the text (57 characters for "ko" and "ja", 70 otherwise), splits again any
// chunk whose prepared text would not fit the model's 128-scalar id row, synthesises the chunks in
// order and joins them with silence; the reported duration is the sum of the predicted,
// speed-scaled chunk durations and of the silences actually inserted.
//
// Thread safety: an actor whose lock is not held while synthesising: several syntheses may run at
// once on one manager, sharing the loaded models; a cleanup() during a synthesis unloads the
// models under it, which then fails with notInitialized at its next model. initialize() holds
// the lock for its whole run, so concurrent initialisations load once.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "speech/tts/supertonic3/Supertonic3Config.hpp"
#include "speech/tts/supertonic3/Supertonic3LatentSampler.hpp"
#include "speech/tts/supertonic3/Supertonic3ModelStore.hpp"
#include "speech/tts/supertonic3/Supertonic3Synthesizer.hpp"
#include "speech/tts/supertonic3/Supertonic3VoiceStyle.hpp"

namespace vocastrand::tts::supertonic3 {

class Supertonic3Manager {
 public:
  using ComputeUnits = platform::ml::MLComputeUnits;

  struct Synthesis {
    std::vector<float> samples;  // mono 32-bit floats at the configuration's sample rate
    float duration = 0;          // seconds
  };

  // Loads nothing. `noise` makes each chunk's uniform source (absent: seeded from the kernel).
  explicit Supertonic3Manager(std::optional<std::filesystem::path> directory = std::nullopt,
                              ComputeUnits computeUnits = ComputeUnits::all,
                              Supertonic3VectorEstimator vectorEstimator = Supertonic3VectorEstimator::defaultChoice(),
                              Supertonic3NoiseFactory noise = {});

  // A manager that is initialised, or the error of initialize().
  static std::unique_ptr<Supertonic3Manager> downloadAndCreate(
      std::optional<std::filesystem::path> cacheDirectory = std::nullopt, ComputeUnits computeUnits = ComputeUnits::all,
      Supertonic3VectorEstimator vectorEstimator = Supertonic3VectorEstimator::defaultChoice(),
      std::stop_token stop = {});

  bool isAvailable() const;

  // Returns at once when ready. Otherwise a new store loads (the store's errors pass on) and
  // "unicode_indexer.json" is read as a list of integers (unicodeIndexerLoadFailed(<the error as
  // text>) otherwise). A failure leaves the manager as it was.
  void initialize(std::stop_token stop = {});

  // Throws notInitialized when not ready, emptyText when the text gives no chunk,
  // unsupportedLanguage, textTooLong for a character that alone does not fit the id row, and the
  // first failing chunk's error (no partial audio). A negative step count, a non-finite silence or
  // one too long to count in samples throws std::invalid_argument; a negative silence counts as
  // none. A stop request throws platform::CancellationError between chunks and model steps.
  Synthesis synthesize(const std::string& text, const std::string& language, const Supertonic3VoiceStyle& style,
                       int totalSteps = Supertonic3Constants::defaultTotalSteps,
                       float speed = Supertonic3Constants::defaultSpeed,
                       float silenceDuration = Supertonic3Constants::defaultSilenceDuration,
                       std::stop_token stop = {});

  // Unloads the store's models and forgets store and synthesizer; downloaded files stay.
  void cleanup();

  // The loaded store, or none (for inspection).
  std::shared_ptr<Supertonic3ModelStore> store() const;

 private:
  const std::optional<std::filesystem::path> directory_;
  const ComputeUnits computeUnits_;
  const Supertonic3VectorEstimator vectorEstimatorOption_;
  const Supertonic3NoiseFactory noise_;

  mutable std::mutex mutex_;
  std::shared_ptr<Supertonic3ModelStore> store_;
  std::shared_ptr<const Supertonic3Synthesizer> synthesizer_;
};

}  // namespace vocastrand::tts::supertonic3
