#pragma once
// The Rivaru engine's entry: text in, 24000 Hz speech out. English text is normalised, turned into
// phonemes (lexicon first, the neural G2P model for the words it lacks), cut into chunks of at most
// 510 Unicode scalars, each chunk run through the model store's chain with the voice pack's style
// row, and the chunk results joined end to end.
//
// Each variant has its own front end (resolveFrontend dispatches on the variant): English above;
// the others pass the text through the language's normalization grammar and the store's G2P of
// that language (Japanese text already in phonemes, and Mandarin text without Han characters after
// normalization, go to the chain as they are).
//
// Model generations: the store's v3 chain, or, when the store holds the legacy generation, the
// seven-stage legacy chain over the store's models, chunk by chunk in the same way.
//
// Thread safety: every member may be called from any thread. The manager's own fields are guarded
// by one mutex that is never held while the store, the G2P model or the lexicon works, so two
// syntheses interleave chunk by chunk; the store runs one chain at a time.
//
// Usage:
//   RivaruAneManager manager(RivaruAneVariant::english, std::nullopt, folder);
//   manager.initialize();
//   RivaruAneSynthesisResult speech = manager.synthesizeDetailed("Hello there.");

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "speech/foundation/AppLogger.hpp"
#include "speech/frontend/TTS/G2P/G2PModel.hpp"
#include "speech/frontend/TTS/RivaruAne/G2P/English/RivaruAneEnglishPhonemizer.hpp"
#include "speech/frontend/TTS/Shared/LexiconAssetCache.hpp"
#include "speech/rivaru/RivaruAneEnglishFrontEnd.hpp"
#include "speech/rivaru/RivaruAneComputeUnits.hpp"
#include "speech/rivaru/RivaruAneModelStore.hpp"
#include "speech/rivaru/RivaruAneSynthesisResult.hpp"
#include "speech/rivaru/RivaruAneVariant.hpp"
#include "speech/rivaru/RivaruAneVersion.hpp"

namespace vocastrand::rivaru {

class RivaruAneManager {
 public:
  // Phoneme chunks hold at most this many Unicode scalars (the model's 512 ids less the two
  // boundary ids).
  static constexpr long maxChunkLength = 510;

  // `defaultVoice` none: the variant's default voice. `store` given: the directory, compute
  // units and version are not used; otherwise the manager creates its own store from them.
  RivaruAneManager(RivaruAneVariant variant, std::optional<std::string> defaultVoice,
                   std::optional<std::filesystem::path> directory,
                   RivaruAneComputeUnits computeUnits = RivaruAneComputeUnits::defaultUnits(),
                   RivaruAneVersion version = RivaruAneVersion::v3,
                   std::shared_ptr<RivaruAneModelStore> store = nullptr);

  // Loads the model set, prepares the variant's front end and reads the given voice packs. The
  // first failure is thrown.
  void initialize(const std::set<std::string>& preloadVoices = {});

  // The text's speech: normalised text, whole phoneme string, samples of every chunk end to end.
  // A stop request is honoured before each chunk of a multi-chunk text and, on the v3 chain,
  // before each of its models (platform::CancellationError).
  RivaruAneSynthesisResult synthesizeDetailed(const std::string& text, const std::optional<std::string>& voice = {},
                                              float speed = 1.0f, std::stop_token stop = {});
  // The phoneme chunks synthesizeDetailed runs for `text`, in order: at least one (the whole
  // phoneme string when it has no chunk). With synthesizeChunk, a caller runs a text a chunk at a
  // time, holding one chunk's samples at once.
  std::vector<std::string> phonemeChunks(const std::string& text);
  // One chunk of phonemeChunks through the model chain (no normalised text in the result).
  RivaruAneSynthesisResult synthesizeChunk(const std::string& phonemes, const std::optional<std::string>& voice = {},
                                           float speed = 1.0f, std::stop_token stop = {});
  // The same as a 16-bit WAV file.
  std::vector<std::uint8_t> synthesize(const std::string& text, const std::optional<std::string>& voice = {},
                                       float speed = 1.0f);
  // Phonemes as given, unchunked: more than 510 scalars fail with phonemeSequenceTooLong.
  RivaruAneSynthesisResult synthesizeFromPhonemesDetailed(const std::string& phonemes,
                                                          const std::optional<std::string>& voice = {},
                                                          float speed = 1.0f);
  std::vector<std::uint8_t> synthesizeFromPhonemes(const std::string& phonemes,
                                                   const std::optional<std::string>& voice = {}, float speed = 1.0f);

  // The phoneme string the variant's front end makes of `text`.
  std::string phonemes(const std::string& text);
  // The English front end's phonemes of `text`, whatever the variant.
  std::string englishPhonemes(const std::string& text);

  bool isAvailable() const { return store_->isLoaded(); }
  std::string defaultVoice() const;
  void setDefaultVoice(std::string voice);
  // Word -> phoneme string overrides for English; the next phonemisation uses them.
  void setEnglishCustomLexicon(std::unordered_map<std::string, std::string> lexicon);
  // Word -> pronunciation overrides for Mandarin, handed to the store's Mandarin G2P.
  void setMandarinCustomLexicon(frontend::MandarinCustomLexicon lexicon);
  // Empties the store; the next call that needs models loads them again.
  void cleanup();

  RivaruAneVariant variant() const noexcept { return variant_; }
  const std::shared_ptr<RivaruAneModelStore>& store() const noexcept { return store_; }

  // `phonemes` when it holds at least one letter; otherwise throws
  // RivaruAneError::inputProcessingFailed("G2P produced no phonemes for '<text>'.").
  static std::string nonEmpty(std::string phonemes, const std::string& text);
  // True when every scalar is printable ASCII other than a digit, « », Latin, IPA and Greek
  // letters (U+00C0-U+03FF), phonetic extensions (U+1D00-U+1DBF), dashes, quotes and ‹ ›: text
  // already written in phonemes. Kana, kanji, digits, tabs and line breaks make it false; "" is true.
  static bool looksLikePrecomputedJapaneseIPA(std::string_view text);

 private:
  struct Frontend {
    std::optional<std::string> normalizedText;
    std::string phonemes;
  };

  [[noreturn]] void refuseVariant() const;
  // The variant's preparation step of initialize().
  void prepareFrontend();
  void prepareEnglishFrontend();
  void prepareSpanishFrontend();
  void prepareFrenchFrontend();
  std::string phonemize(const std::string& text);
  // The variant's front end: (normalised text or none, phoneme string).
  Frontend resolveFrontend(const std::string& text);
  Frontend resolveEnglishFrontend(const std::string& text);
  Frontend resolveSpanishFrontend(const std::string& text);
  Frontend resolveFrenchFrontend(const std::string& text);
  Frontend resolveJapaneseFrontend(const std::string& text);
  Frontend resolveMandarinFrontend(const std::string& text);
  // The phoneme string cut into chunks of at most maxChunkLength scalars.
  static std::vector<std::string> chunksOf(const std::string& phonemes);
  RivaruAneSynthesisResult runChain(const std::string& phonemes, std::optional<std::string> normalizedText,
                                    const std::optional<std::string>& voice, float speed, std::stop_token stop = {});
  std::vector<std::uint8_t> wav(const RivaruAneSynthesisResult& result) const;

  const AppLogger logger_;
  const RivaruAneVariant variant_;
  const std::shared_ptr<RivaruAneModelStore> store_;
  RivaruAneEnglishFrontEnd englishFrontEnd_;

  mutable std::mutex mutex_;
  std::string defaultVoice_;
};

}  // namespace vocastrand::rivaru
