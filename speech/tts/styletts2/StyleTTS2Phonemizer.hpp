#pragma once
// English text -> the phoneme string (and token ids) of the StyleTTS2 symbol set. Every word is
// looked up in the Misaki lexicon first (its case-sensitive table, then by its normalised key in
// both tables); the letter-name overrides ("AI", "US") and all-capital words of 2 to 5 letters
// without an entry are spelled from the per-letter entries of the case-sensitive table; the
// shared English G2P model answers the rest. A word nothing resolves stands as its own letters.
// The shorthand diphthongs A, I, O, W, Y of lexicon and G2P answers are expanded to eɪ, aɪ, oʊ,
// aʊ, ɔɪ. Pieces (words and punctuation marks) are joined with single spaces.
//
// Also used by other phoneme-input engines (build one with their own tables and G2P model).
//
// Immutable after construction; phonemize may run on several threads at once (the G2P model
// serialises its own calls). The G2P model answers nothing instead of failing to load when the
// environment holds CI (G2PModel).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "speech/foundation/AppLogger.hpp"
#include "speech/frontend/TTS/G2P/G2PModel.hpp"
#include "speech/frontend/TTS/Shared/LexiconAssetCache.hpp"

namespace vocastrand::tts::styletts2 {

class StyleTTS2Phonemizer {
 public:
  // Binds the G2P model shared for the default models folder (not loaded here).
  StyleTTS2Phonemizer(frontend::PhonemeLexicon wordToPhonemes, frontend::PhonemeLexicon caseSensitiveWordToPhonemes);
  // With the G2P model of the caller's own folder.
  StyleTTS2Phonemizer(frontend::PhonemeLexicon wordToPhonemes, frontend::PhonemeLexicon caseSensitiveWordToPhonemes,
                      std::shared_ptr<frontend::G2PModel> g2p);

  // The phoneme string; "" for text of white space only (no G2P call). Throws
  // StyleTTS2Error::phonemizationFailed("no words resolved by lexicon or G2P (input='<first 40
  // characters>')") when no word or punctuation mark resolved. G2P failures are logged and the
  // word passes as its letters.
  std::string phonemize(std::string_view text) const;
  // phonemize, then StyleTTS2TextCleaner::encode with the leading pad id.
  std::vector<std::int32_t> encode(std::string_view text) const;

  // Replaces every shorthand character A, I, O, W, Y by its two-symbol diphthong.
  static std::string expandMisakiShorthand(std::string_view text);

  const frontend::PhonemeLexicon& wordToPhonemes() const noexcept { return wordToPhonemes_; }
  const frontend::PhonemeLexicon& caseSensitiveWordToPhonemes() const noexcept { return caseSensitiveWordToPhonemes_; }
  const std::shared_ptr<frontend::G2PModel>& g2p() const noexcept { return g2p_; }

  // The word splitting of phonemize: white space separates; letters, numbers, "'" and "-" build
  // words; any other character is a word of its own.
  static std::vector<std::string> splitWords(std::string_view text);
  // Lower-cased, keeping letters, decimal digits and "'".
  static std::string normalizeKey(std::string_view word);

 private:
  std::optional<std::string> lookupLexicon(const std::string& word) const;
  std::optional<std::string> spellAsLetterNames(std::string_view word) const;

  AppLogger logger_;
  frontend::PhonemeLexicon wordToPhonemes_;
  frontend::PhonemeLexicon caseSensitiveWordToPhonemes_;
  std::shared_ptr<frontend::G2PModel> g2p_;
};

}  // namespace vocastrand::tts::styletts2
