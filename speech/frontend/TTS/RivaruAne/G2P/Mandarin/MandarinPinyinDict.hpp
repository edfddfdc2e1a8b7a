#pragma once
// The two reading tables of the Mandarin front end: readings of single characters keyed by code
// point ("pinyin_single.bin") and readings of multi-character phrases keyed by the phrase
// ("pinyin_phrases.bin"). Readings are tone-marked pinyin (zhōng; no mark = neutral tone); the
// first reading of a character is its default, more than one marks a polyphone.
//
// pinyin_single.bin, records back to back: code point (u32 LE), n (u8), then n readings of
//   length (u8) + UTF-8 bytes.
// pinyin_phrases.bin, records back to back: K (u16 LE), K bytes of UTF-8 phrase, n (u8), then n
//   readings as above.
// Every length is checked before it is read; a structural fault throws LoadError::truncated with
// the label of the field that did not fit, and nothing of the partly read table is kept. A later
// record for the same key replaces an earlier one.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "speech/foundation/TypedError.hpp"
#include "speech/frontend/TTS/Shared/LexiconAssetCache.hpp"

namespace vocastrand::frontend {

enum class MandarinPinyinDictLoadErrorKind { truncated };

class MandarinPinyinDictLoadError : public ErrorFamily<MandarinPinyinDictLoadErrorKind> {
 public:
  // "Mandarin G2P dict <label> is truncated"
  static MandarinPinyinDictLoadError truncated(std::string label);
  const std::string& label() const noexcept { return label_; }
  std::string textForm() const override;

 private:
  MandarinPinyinDictLoadError(Kind kind, std::string description, std::string label)
      : ErrorFamily(kind, std::move(description)), label_(std::move(label)) {}
  std::string label_;
};

struct MandarinPinyinDict {
  using LoadError = MandarinPinyinDictLoadError;
  using Readings = std::vector<std::string>;
  using PhraseTable = std::unordered_map<std::string, Readings, TextHash, std::equal_to<>>;
  using SingleTable = std::unordered_map<std::uint32_t, Readings>;

  PhraseTable phrases;
  SingleTable singles;
  // The largest character count of any phrase key, and at least 1.
  int maxPhraseCharCount = 1;

  MandarinPinyinDict() = default;
  MandarinPinyinDict(PhraseTable phrases, SingleTable singles);

  static SingleTable parseSingles(std::string_view data);
  static PhraseTable parsePhrases(std::string_view data);
  // Reads both files whole (read errors pass unchanged) and parses them.
  static MandarinPinyinDict load(const std::filesystem::path& singlesFile, const std::filesystem::path& phrasesFile);

  // The readings of a phrase or of a character, or null.
  const Readings* phrase(std::string_view text) const;
  const Readings* single(std::uint32_t codePoint) const;
};

}  // namespace vocastrand::frontend
