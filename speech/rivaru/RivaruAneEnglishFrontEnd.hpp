#pragma once
// The English text front end of the engines that speak Rivaru phonemes: the shared English G2P
// model of a models folder, the Misaki lexicon restricted to a phoneme vocabulary, and the Rivaru
// English phonemizer built over them (kept once its lexicon loaded; rebuilt and the lexicon
// retried at every call until then). Its output has every "ɾ" written as "T".
//
// Thread safety: members take the front end's own lock; G2P, lexicon and downloads run outside
// it. The vocabulary source may be called from any thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_map>

#include "speech/foundation/AppLogger.hpp"
#include "speech/frontend/TTS/G2P/G2PModel.hpp"
#include "speech/frontend/TTS/RivaruAne/G2P/English/RivaruAneEnglishPhonemizer.hpp"
#include "speech/frontend/TTS/Shared/LexiconAssetCache.hpp"
#include "speech/rivaru/RivaruAneVocab.hpp"

namespace vocastrand::rivaru {

class RivaruAneEnglishFrontEnd {
 public:
  // The phoneme vocabulary whose symbols the lexicon keeps and whose punctuation the phonemizer
  // passes; it throws when the vocabulary is not available.
  using VocabularySource = std::function<std::shared_ptr<const RivaruAneVocab>()>;

  // Takes the G2P model shared for `directory`; loads nothing. Warnings go to `logger`.
  RivaruAneEnglishFrontEnd(std::optional<std::filesystem::path> directory, const AppLogger& logger,
                           VocabularySource vocabulary);

  // Unless ready: the G2P assets (downloaded when missing), the G2P model loaded, and the lexicon
  // file fetched when missing (its absence is no error). Errors of the first two are thrown and
  // leave the front end not ready.
  void prepare();
  bool isReady() const;

  // The kept phonemizer, or a new one: without the vocabulary, empty tables and no punctuation;
  // without the lexicon, empty tables and the vocabulary's punctuation (neither is kept).
  std::shared_ptr<const frontend::RivaruAneEnglishPhonemizer> ensurePhonemizer();
  // Normalised English text to phonemes through ensurePhonemizer() with the G2P model as fallback,
  // every "ɾ" as "T". The phonemizer's and G2P's errors pass through.
  std::string phonemize(const std::string& normalizedText);

  // Replaces the custom lexicon (word to phoneme string) and drops the kept phonemizer.
  void setCustomLexicon(std::unordered_map<std::string, std::string> lexicon);
  // Drops the kept phonemizer (readiness, G2P model and lexicon cache stay).
  void dropPhonemizer();

  // Every "ɾ" (flap) as "T", the symbol the English voices were trained with.
  static std::string withFlapsAsT(std::string phonemes);

 private:
  const std::optional<std::filesystem::path> directory_;
  const AppLogger& logger_;
  const VocabularySource vocabulary_;
  const std::shared_ptr<frontend::G2PModel> g2p_;

  mutable std::mutex mutex_;
  std::shared_ptr<const frontend::RivaruAneEnglishPhonemizer> phonemizer_;
  std::unordered_map<std::string, std::string> customLexicon_;
  frontend::LexiconAssetCache lexiconCache_;
  // Counts the changes that make a phonemizer being built out of date.
  std::uint64_t generation_ = 0;
  bool ready_ = false;
};

}  // namespace vocastrand::rivaru
