#pragma once
// The word-to-phoneme lexicon of the French and Spanish front ends ("fr_lexicon_cache.json",
// "es_lexicon_cache.json"), read once and immutable afterwards.
//
// File format: one JSON object; "lower" (required) and "caseSensitive" (optional) map a word to
// an array of phoneme strings that are joined without separator; "hAspire" (optional, French)
// lists the lower-case words that begin with an h aspiré. Other members are ignored. Word keys are
// stored in NFC so that either Unicode spelling of a word finds its entry.
//
// The lexicon has no lookup order of its own: each language decides which table it asks first.

#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "speech/frontend/TTS/Shared/LexiconAssetCache.hpp"

namespace vocastrand::frontend {

using PhonemeTable = std::unordered_map<std::string, std::string, TextHash, std::equal_to<>>;
using WordSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

struct RivaruAneLexicon {
  PhonemeTable lower;
  PhonemeTable caseSensitive;
  WordSet hAspireWords;

  // Reads and decodes the whole file. Any failure throws RivaruAneError::inputProcessingFailed
  // with "Failed to load lexicon cache <file name>: <cause>"; nothing of a partly read file is kept.
  static RivaruAneLexicon load(const std::filesystem::path& file);
  static const RivaruAneLexicon& empty();

  // Entries of a table, or null.
  static const std::string* find(const PhonemeTable& table, std::string_view word);
};

}  // namespace vocastrand::frontend
