#pragma once
// The LuxTTS engine: English text, phoneme strings or token ids, with a prompt recording and its
// transcript in the same form, become 48 kHz mono speech in the prompt's voice.
//
// Lifecycle: created (nothing loaded) -> initialize() (downloads what is missing into the cache
// root, loads the text encoder, the flow-matching decoder and the token table; the vocoders load on
// first use) -> available -> cleanup() -> created again. Every synthesis before initialize() or
// after cleanup() throws LuxTtsError::notInitialized. Only the variants "gpu" and "ane" exist; any
// other fails at initialize() with downloadFailed("unknown LuxTTS variant ...").
//
// A text that fits one pass is spoken by one pass; a longer one is cut into balanced spans, each
// spoken with the previous span's audio and tokens as its prompt (speed 1.0 and seed + 64 i after
// the first), trimmed at its silences and joined with 30 ms crossfades. A pass with more pauses
// than its text calls for is re-drawn with seeds seed + 64 i + r (r = 1 ... maxRedraws), keeping
// the pass with the fewest spurious pauses (the earlier one on ties).
//
// Thread safety: an actor whose lock guards only its own state: passes run outside it, so
// cleanup() may run while a synthesis is under way; that synthesis then fails with notInitialized
// at its next model read (a model already running stays alive, being shared). Long calls take a
// stop token, checked before every pass; a stop surfaces as platform::CancellationError (or the
// download's cancellation during initialize()).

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
#include "speech/models/DownloadTypes.hpp"
#include "speech/tts/luxtts/LuxTtsModelStore.hpp"
#include "speech/tts/luxtts/LuxTtsSynthesizer.hpp"

namespace vocastrand::luxtts {

class LuxTtsG2p;

class LuxTtsManager {
 public:
  using ComputeUnits = platform::ml::MLComputeUnits;
  using TokenIds = std::vector<std::int64_t>;

  // Stores the settings; loads nothing. An absent directory means the default cache root.
  LuxTtsManager(std::optional<std::filesystem::path> directory, std::string variant,
                std::optional<ComputeUnits> computeUnitsOverride = std::nullopt);
  ~LuxTtsManager();

  // A manager with these settings, initialised; initialize()'s errors pass on.
  static std::unique_ptr<LuxTtsManager> downloadAndCreate(std::optional<std::filesystem::path> cacheDirectory,
                                                          std::string variant,
                                                          std::optional<ComputeUnits> computeUnitsOverride = std::nullopt,
                                                          std::stop_token stop = {});

  // Does nothing when available; otherwise loads a new store. On error the manager stays
  // unavailable and the error passes on.
  void initialize(const models::ProgressHandler& progressHandler = {}, std::stop_token stop = {});
  bool isAvailable() const;

  // The English grapheme-to-phoneme converter, built on first use and kept (also across cleanup()).
  const LuxTtsG2p& englishG2p();

  LuxTtsSynthesisResult synthesize(std::string_view text, const std::filesystem::path& promptAudio,
                                   std::string_view promptText, float speed, std::uint64_t seed, int maxRedraws,
                                   std::stop_token stop = {});
  LuxTtsSynthesisResult synthesizePhonemes(std::string_view phonemes, const std::filesystem::path& promptAudio,
                                           std::string_view promptPhonemes, float speed, std::uint64_t seed,
                                           int maxRedraws, int extraPauseAllowance, std::stop_token stop = {});
  LuxTtsSynthesisResult synthesize(const TokenIds& tokenIds, const std::filesystem::path& promptAudio,
                                   const TokenIds& promptTokenIds, float speed, std::uint64_t seed, int maxRedraws,
                                   int extraPauseAllowance, std::stop_token stop = {});

  // Unloads the models and drops the store and synthesizer; the settings and the converter stay.
  void cleanup();

  // The store of the current initialisation (none before initialize() and after cleanup()).
  std::shared_ptr<LuxTtsModelStore> store() const;
  const std::string& variant() const noexcept { return variant_; }

 private:
  struct Ready {
    std::shared_ptr<LuxTtsModelStore> store;
    std::shared_ptr<const LuxTtsSynthesizer> synthesizer;
  };
  Ready ready() const;
  std::shared_ptr<const LuxTtsTokenizer> tokenizer() const;
  LuxTtsSynthesisResult synthesizeSpans(const TokenIds& tokenIds, const std::filesystem::path& promptAudio,
                                        const TokenIds& promptTokenIds, float speed, std::uint64_t seed, int maxRedraws,
                                        const std::vector<double>& extraPausePositions, std::stop_token stop);

  AppLogger logger_;
  const std::optional<std::filesystem::path> directory_;
  const std::string variant_;
  const std::optional<ComputeUnits> computeUnitsOverride_;
  mutable std::mutex mutex_;
  std::shared_ptr<LuxTtsModelStore> store_;
  std::shared_ptr<const LuxTtsSynthesizer> synthesizer_;
  std::unique_ptr<LuxTtsG2p> g2p_;
};

}  // namespace vocastrand::luxtts
