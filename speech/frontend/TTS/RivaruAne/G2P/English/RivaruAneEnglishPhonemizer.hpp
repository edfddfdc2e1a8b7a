#pragma once
// Turns one normalised English text into the phoneme string of the Rivaru speech models.
//
// The text is split into words and punctuation. Every word is resolved, first success wins, by:
// the caller's custom lexicon (verbatim phoneme strings); letter-name overrides ("AI", "US");
// the case-sensitive and lower-case lexicon tables; letter-by-letter spelling of short all-capital
// initialisms; hyphenated possessives; hyphenated compounds (parts joined by a space); possessives
// ("'s" with the suffix s, ᵻz or z after the base's last phoneme); and finally the fallback (the
// neural G2P model), asked with the word's key. A word nothing resolves is dropped. Punctuation
// the speech model knows (`allowedPunctuation`) is kept, glued to the piece before it; other
// punctuation is dropped. Pieces are joined by single spaces.
//
// A value: it never changes after construction and may be used from any thread at once. The
// fallback is called one word at a time, in text order, on the calling thread.
//
// Usage:
//   RivaruAneEnglishPhonemizer phonemizer(tables.word, tables.caseSensitive, {}, {".", ",", "?", "!"});
//   std::string phonemes = phonemizer.phonemize("Hello, world.", [&](const std::string& key) {
//     return g2p->phonemize(key);
//   });

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "speech/frontend/TTS/Shared/LexiconAssetCache.hpp"

namespace vocastrand::frontend {

class RivaruAneEnglishPhonemizer {
 public:
  // Answers the phoneme tokens of a word key, or nothing when it cannot phonemise it. May throw;
  // the error ends phonemize().
  using Fallback = std::function<std::optional<std::vector<std::string>>(const std::string& key)>;
  using CustomLexicon = std::unordered_map<std::string, std::string, TextHash, std::equal_to<>>;
  using CharacterSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

  // Map keys are compared as canonically equivalent texts (stored in NFC). Every member of
  // `allowedPunctuation` is one user-perceived character.
  RivaruAneEnglishPhonemizer(PhonemeLexicon wordToPhonemes, PhonemeLexicon caseSensitiveWordToPhonemes,
                             std::unordered_map<std::string, std::string> customLexicon,
                             std::unordered_set<std::string> allowedPunctuation);

  // The phoneme string of the whole text. Throws RivaruAneError::inputProcessingFailed with
  // "(empty input)" for a text of white space only, and with "produced no phonemes for input '"
  // + the trimmed text + "'" when every token was dropped; an error of the fallback is passed on.
  std::string phonemize(std::string_view text, const Fallback& fallback) const;

  const PhonemeLexicon& wordToPhonemes() const noexcept { return wordToPhonemes_; }
  const PhonemeLexicon& caseSensitiveWordToPhonemes() const noexcept { return caseSensitiveWordToPhonemes_; }
  const CustomLexicon& customLexicon() const noexcept { return customLexicon_; }
  const CharacterSet& allowedPunctuation() const noexcept { return allowedPunctuation_; }

  // The steps of phonemize(), open for tests.
  std::optional<std::string> resolveWord(std::string_view word, bool allowFallback, const Fallback& fallback) const;
  std::optional<std::string> lookupMisakiWord(std::string_view word) const;
  std::optional<std::string> spellAsLetterNames(std::string_view word) const;

  // Smart apostrophes (’ ‘ ʼ) become "'".
  static std::string normalizeApostrophes(std::string_view text);
  // Words (letters, numbers, "-", inner and known leading apostrophes) and one-character tokens.
  static std::vector<std::string> splitWords(std::string_view text);
  // Lower-cased, keeping only letters, marks, decimal digits and "'".
  static std::string normalizeKey(std::string_view word);
  // Whether the "'" at character index `index` of `characters` starts 'cause, 'em, 'til, 'tis,
  // 'twas or 'twere.
  static bool startsKnownLeadingApostropheWord(const std::vector<std::string_view>& characters, std::size_t index);

 private:
  std::optional<std::string> resolvePossessive(std::string_view word, std::string_view lowered,
                                               const Fallback& fallback) const;
  std::optional<std::string> resolveHyphenatedCompound(std::string_view word, bool allowFallback,
                                                       const Fallback& fallback) const;
  std::optional<std::string> resolveWholeCompoundPossessive(std::string_view word, std::string_view lowered) const;
  std::optional<std::string> customEntry(std::string_view word, std::string_view key) const;
  std::optional<std::string> lookupMisakiWord(std::string_view word, std::string_view key) const;

  PhonemeLexicon wordToPhonemes_;
  PhonemeLexicon caseSensitiveWordToPhonemes_;
  CustomLexicon customLexicon_;
  CharacterSet allowedPunctuation_;
};

}  // namespace vocastrand::frontend
