#pragma once
// The StyleTTS2 engine: English text, IPA phonemes or token ids -> 24 kHz mono samples in the
// style of a reference recording (an audio file, or its ready reference mel).
//
// Lifecycle: created (nothing loaded) -> initialize() (downloads what is missing into the cache
// root, loads the eight stage models, the shared English G2P model and the Misaki lexicon) ->
// available -> cleanup() -> created again. Every synthesis before initialize() or after cleanup()
// throws StyleTTS2Error::notInitialized.
//
// Text is phonemized (StyleTTS2Phonemizer), cut into chunks of at most 255 characters at white
// space or phrase punctuation, and each chunk synthesised with the same reference mel, blend and
// seed; the chunks' samples are joined end to end. A blank text or IPA string gives no samples.
// IPA is encoded with the leading pad id; token ids are used as given.
//
// Thread safety: an actor; every public member takes the manager's lock for its whole run, so
// initialisation, synthesis and cleanup of one manager run one at a time. Long calls take a stop
// token; a stop surfaces as platform::CancellationError (or the download's cancellation).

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
#include "speech/tts/styletts2/StyleTTS2Constants.hpp"
#include "speech/tts/styletts2/StyleTTS2MelExtractor.hpp"
#include "speech/tts/styletts2/StyleTTS2ModelStore.hpp"
#include "speech/tts/styletts2/StyleTTS2Phonemizer.hpp"
#include "speech/tts/styletts2/StyleTTS2Synthesizer.hpp"

namespace vocastrand::tts::styletts2 {

class StyleTTS2Manager {
 public:
  using ComputeUnits = platform::ml::MLComputeUnits;

  // Stores the settings; does no work. An absent directory means the default cache root.
  explicit StyleTTS2Manager(std::optional<std::filesystem::path> directory = std::nullopt,
                            ComputeUnits computeUnits = ComputeUnits::all);

  // A manager for `cacheDirectory`, initialised; initialize()'s errors pass on.
  static std::unique_ptr<StyleTTS2Manager> downloadAndCreate(std::optional<std::filesystem::path> cacheDirectory = std::nullopt,
                                                             ComputeUnits computeUnits = ComputeUnits::all,
                                                             std::stop_token stop = {});

  bool isAvailable() const;

  // Does nothing when available. Otherwise: loads a new model store (downloading the default
  // models when missing), makes the G2P files and the lexicon present and loads the G2P model,
  // then loads the lexicon filtered to the symbol set (a lexicon that fails to load leaves the
  // G2P model alone, after a warning). Throws the store's, the downloader's and the G2P model's
  // errors; the manager then stays unavailable and a later call starts again.
  void initialize(std::stop_token stop = {});

  std::vector<float> synthesize(std::string_view text, const std::filesystem::path& referenceAudioURL,
                                float alpha = StyleTTS2Constants::defaultAlpha,
                                float beta = StyleTTS2Constants::defaultBeta, std::uint64_t noiseSeed = 0,
                                std::stop_token stop = {});
  // `ipa` in the StyleTTS2 symbol set, without chunking: more than 255 known symbols fail with
  // noBucketAvailable.
  std::vector<float> synthesizeIpa(std::string_view ipa, const std::filesystem::path& referenceAudioURL,
                                   float alpha = StyleTTS2Constants::defaultAlpha,
                                   float beta = StyleTTS2Constants::defaultBeta, std::uint64_t noiseSeed = 0,
                                   std::stop_token stop = {});
  std::vector<float> synthesize(const std::vector<std::int32_t>& tokenIds, const std::filesystem::path& referenceAudioURL,
                                float alpha = StyleTTS2Constants::defaultAlpha,
                                float beta = StyleTTS2Constants::defaultBeta, std::uint64_t noiseSeed = 0,
                                std::stop_token stop = {});
  // With a reference mel as referenceMel() returns it (values and frames go on unchecked).
  std::vector<float> synthesize(const std::vector<std::int32_t>& tokenIds, const std::vector<float>& referenceMel,
                                std::int64_t referenceMelFrames, float alpha = StyleTTS2Constants::defaultAlpha,
                                float beta = StyleTTS2Constants::defaultBeta, std::uint64_t noiseSeed = 0,
                                std::stop_token stop = {});

  // The reference mel of an audio file (decoded to mono 24 kHz), to reuse with the overload above.
  // Throws notInitialized, or unsupportedReferenceAudio(<the decoder's error>).
  StyleTTS2MelExtractor::Result referenceMel(const std::filesystem::path& url, std::stop_token stop = {});

  // Releases the models and everything built on them; the settings stay. The shared G2P model is
  // not unloaded.
  void cleanup();

  const std::optional<std::filesystem::path>& directory() const noexcept { return directory_; }
  ComputeUnits computeUnits() const noexcept { return computeUnits_; }
  // The store of the current initialisation (none before initialize() and after cleanup()).
  std::shared_ptr<StyleTTS2ModelStore> store() const;

 private:
  StyleTTS2MelExtractor::Result melOf(const std::filesystem::path& url, std::stop_token stop) const;
  StyleTTS2MelExtractor::Result checkedMelOf(const std::filesystem::path& url, std::stop_token stop) const;
  const StyleTTS2Synthesizer& readySynthesizer() const;
  const StyleTTS2MelExtractor& readyMelExtractor() const;

  AppLogger logger_;
  const std::optional<std::filesystem::path> directory_;
  const ComputeUnits computeUnits_;
  mutable std::mutex mutex_;
  std::shared_ptr<StyleTTS2ModelStore> store_;
  std::optional<StyleTTS2Phonemizer> phonemizer_;
  std::unique_ptr<StyleTTS2MelExtractor> melExtractor_;
  std::optional<StyleTTS2Synthesizer> synthesizer_;
};

}  // namespace vocastrand::tts::styletts2
