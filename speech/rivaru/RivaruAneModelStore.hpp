#pragma once
// The one owner of everything a Rivaru engine loads from disk: the model chain of its model
// generation (the v3 chain or the seven legacy stage models), the phoneme vocabulary and the voice
// packs. It fetches what is missing through the asset layers, loads it once, keeps it for its own
// life, and runs one v3 synthesis per call. It also builds the language front ends of the other
// variants on their first request and keeps them until cleanup().
//
// One store serves one variant, one generation and one cache root. Nothing is loaded on creation:
// the first loadIfNeeded() fetches and loads; concurrent callers share that one load and its
// outcome; after a failure the next call starts afresh; cleanup() cancels a load in flight (it
// never commits) and empties the store.
//
// Thread safety: every member may be called from any thread. Fields are guarded by one mutex,
// which is not held while fetching or loading; a v3 synthesis holds it for its whole run, so no
// other store operation interleaves with it (the store behaves as an actor).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/ml/MLModel.hpp"
#include "speech/frontend/TTS/RivaruAne/G2P/Japanese/JapaneseG2P.hpp"
#include "speech/frontend/TTS/RivaruAne/G2P/Mandarin/MandarinG2P.hpp"
#include "speech/foundation/AppLogger.hpp"
#include "speech/frontend/TTS/RivaruAne/G2P/French/FrenchG2P.hpp"
#include "speech/frontend/TTS/RivaruAne/G2P/RivaruAneLexicon.hpp"
#include "speech/rivaru/RivaruAneComputeUnits.hpp"
#include "speech/rivaru/RivaruAneStage.hpp"
#include "speech/rivaru/RivaruAneSynthesisResult.hpp"
#include "speech/rivaru/RivaruAneV3Pipeline.hpp"
#include "speech/rivaru/RivaruAneVariant.hpp"
#include "speech/rivaru/RivaruAneVersion.hpp"
#include "speech/rivaru/RivaruAneVocab.hpp"
#include "speech/rivaru/RivaruAneVoicePack.hpp"

namespace vocastrand::rivaru {

class RivaruAneModelStore {
 public:
  // Where the store's files come from. The default is the engine's asset layers; tests give
  // their own.
  struct Assets {
    // Throws for a variant without v3 assets.
    std::function<void(RivaruAneVariant)> validateV3Variant;
    // The variant's v3 asset folder, complete and verified.
    std::function<std::filesystem::path(RivaruAneVariant, const std::optional<std::filesystem::path>& directory,
                                        std::stop_token)>
        ensureV3;
    // A valid voice pack file of the v3 folder `root`.
    std::function<std::filesystem::path(const std::string& voice, RivaruAneVariant, const std::filesystem::path& root,
                                        std::stop_token)>
        ensureV3Voice;
    // The variant's legacy model folder.
    std::function<std::filesystem::path(RivaruAneVariant, const std::optional<std::filesystem::path>& directory,
                                        std::stop_token)>
        ensureLegacyModels;
    // A legacy voice pack file below `repoDirectory`.
    std::function<std::filesystem::path(const std::string& voice, const std::filesystem::path& repoDirectory,
                                        RivaruAneVariant, std::stop_token)>
        ensureLegacyVoicePack;
  };
  static Assets defaultAssets();

  RivaruAneModelStore(std::optional<std::filesystem::path> directory, RivaruAneComputeUnits computeUnits,
                      RivaruAneVariant variant, RivaruAneVersion version, Assets assets = defaultAssets());
  ~RivaruAneModelStore();
  RivaruAneModelStore(const RivaruAneModelStore&) = delete;
  RivaruAneModelStore& operator=(const RivaruAneModelStore&) = delete;

  RivaruAneVersion version() const noexcept { return version_; }
  const std::optional<std::filesystem::path>& directory() const noexcept { return directory_; }
  RivaruAneVariant variant() const noexcept { return variant_; }
  const RivaruAneComputeUnits& computeUnits() const noexcept { return computeUnits_; }

  // Fetches and loads the model set once. Returns at once when loaded; joins a load in flight and
  // shares its outcome (success or the same error); otherwise starts a load. Errors of the asset
  // layers, the vocabulary, the voice pack and the chain pass through unchanged; a load cancelled
  // by cleanup() throws platform::CancellationError. A failed load commits nothing.
  void loadIfNeeded();
  // v3: the chain is loaded; legacy: all seven stage models; both: and the vocabulary.
  bool isLoaded() const;

  // Throws RivaruAneError::modelNotLoaded("vocab.json") before loading.
  std::shared_ptr<const RivaruAneVocab> vocabulary() const;
  // The loaded legacy model of a stage; RivaruAneError::modelNotLoaded(<bundle name>) otherwise.
  platform::ml::MLModelPtr model(RivaruAneStage stage) const;
  // The voice pack `name`, read once and kept. Throws RivaruAneError::modelNotLoaded("voice pack
  // (repo not initialized)") before loading, and the asset layer's and the pack's errors.
  std::shared_ptr<const RivaruAneVoicePack> voicePack(const std::string& name);

  // One run of the v3 chain: style = the 128 timbre values, then the 128 prosody values. Throws
  // RivaruAneError::modelNotLoaded("ANE-v3") before loading and the chain's errors unchanged. A
  // stop request is honoured before each model of the chain (platform::CancellationError).
  RivaruAneSynthesisResult synthesizeV3(const std::vector<std::int32_t>& inputIds, const std::vector<float>& styleS,
                                        const std::vector<float>& styleTimbre, float speed, std::stop_token stop = {});

  // The French front end: "fr_lexicon_cache.json" from the shared Rivaru folder, with the
  // multilingual G2P model (its files fetched on every use) for words the lexicon lacks. Built on
  // the first call and kept. Throws RivaruAneError::inputProcessingFailed("French G2P requested on
  // a non-french store") on another variant, and the lexicon's fetch and read errors (nothing is
  // kept then).
  std::shared_ptr<frontend::FrenchG2P> frenchG2PPipeline();
  // The Spanish exception lexicon "es_lexicon_cache.json", on any variant; never fails. Read once
  // and kept; when it cannot be fetched or read the empty lexicon comes back, after one warning,
  // and no new attempt is made for 300 seconds of the current clock.
  std::shared_ptr<const frontend::RivaruAneLexicon> spanishLexicon();

  // The Japanese G2P over the dictionary files of the repository folder's "g2p" (the loaded
  // folder, else the variant's repository folder under the cache root, so it can be built before
  // the models are loaded); fetched and validated by the resource downloader. Built once and kept.
  // Throws RivaruAneError::inputProcessingFailed("Japanese G2P requested on a non-japanese store"),
  // the downloader's and the dictionary's errors (nothing is kept then).
  std::shared_ptr<frontend::JapaneseG2P> japaneseG2PPipeline();

  // The Mandarin G2P over the loaded folder's "g2p" pinyin dictionaries (required), jieba HMM
  // tables (optional: a warning when unreadable) and "g2pw" polyphone model (optional, run on the
  // CPU), with the current custom lexicon. Built once and kept. Throws
  // RivaruAneError::inputProcessingFailed("Mandarin G2P requested on a non-mandarin store"),
  // RivaruAneError::modelNotLoaded("Mandarin G2P (repo not initialized)") before loading, and the
  // dictionaries' fetch, read and parse errors (nothing is kept then).
  frontend::MandarinG2P mandarinG2PPipeline();
  // Kept for every Mandarin G2P built later, and given to the kept one at once; survives cleanup().
  void setMandarinCustomLexicon(frontend::MandarinCustomLexicon lexicon);

  // Cancels a load in flight and empties the store, language front ends included.
  void cleanup();

  // The chain's per-key milliseconds as stage timings: albert sums "Albert" and "Albert_*",
  // decoder sums "Decoder_*", generator is "SourceGenerator", the others their own key; absent
  // keys count 0.
  static RivaruAneStageTimings timings(const std::map<std::string, double>& byKey);

 private:
  struct Load;
  struct Loaded;

  bool isLoadedLocked() const;
  void loadModels(Load& load);
  // The g2pW model of the repository folder, or none (the reason logged).
  std::shared_ptr<frontend::MandarinG2pwModel> loadG2pwIfAvailable(const std::filesystem::path& repository);
  void loadV3(Load& load);
  void loadLegacy(Load& load);

  const AppLogger logger_;
  const RivaruAneVersion version_;
  const std::optional<std::filesystem::path> directory_;
  const RivaruAneComputeUnits computeUnits_;
  const RivaruAneVariant variant_;
  const Assets assets_;

  mutable std::mutex mutex_;
  std::shared_ptr<RivaruAneV3Pipeline> v3Pipeline_;
  std::shared_ptr<Load> loadingTask_;
  std::map<RivaruAneStage, platform::ml::MLModelPtr> models_;
  std::shared_ptr<const RivaruAneVocab> vocab_;
  std::map<std::string, std::shared_ptr<const RivaruAneVoicePack>> voicePacks_;
  std::optional<std::filesystem::path> repoDirectory_;

  std::shared_ptr<frontend::FrenchG2P> frenchG2P_;
  std::shared_ptr<const frontend::RivaruAneLexicon> spanishLexiconCache_;
  std::optional<std::chrono::steady_clock::time_point> spanishLexiconRetryAfter_;
  std::shared_ptr<frontend::JapaneseG2P> japaneseG2P_;
  std::optional<frontend::MandarinG2P> mandarinG2P_;
  frontend::MandarinCustomLexicon mandarinCustomLexicon_ = frontend::MandarinCustomLexicon::empty();
};

}  // namespace vocastrand::rivaru
