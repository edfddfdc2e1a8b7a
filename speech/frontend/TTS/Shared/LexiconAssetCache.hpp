#pragma once
// The English pronunciation lexicon ("us_lexicon_cache.json" in the Rivaru folder), read once and
// filtered down to the phoneme tokens the caller's acoustic model can pronounce.
//
// File format: one JSON object with two required members, "lower" (lower-case word -> array of
// phoneme tokens) and "caseSensitive" (word as written -> array of phoneme tokens); other members
// are ignored. Word keys are stored in NFC, so either Unicode spelling of a word finds its entry.
//
// An actor: every public method takes the instance's lock for its whole run, so concurrent
// ensureLoaded calls run one after the other and the second finds the first one's result.
//
// Usage: LexiconAssetCache cache; cache.ensureLoaded(rivaruFolder, tokens); auto tables = cache.lexicons();

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vocastrand::frontend {

// Hashes any text form alike, so maps keyed by std::string can be searched with a string_view.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};

// Word -> phoneme tokens; searchable with std::string_view.
using PhonemeLexicon = std::unordered_map<std::string, std::vector<std::string>, TextHash, std::equal_to<>>;

class LexiconAssetCache {
 public:
  static constexpr const char* fileName = "us_lexicon_cache.json";

  struct Lexicons {
    PhonemeLexicon word;           // lower-case words
    PhonemeLexicon caseSensitive;  // words as written
  };

  LexiconAssetCache() = default;

  // Loads <rivaruDirectory>/us_lexicon_cache.json and keeps, for every word, the tokens that are
  // members of `allowedTokens` (order and duplicates kept; a word whose tokens are all dropped
  // stays with an empty list). Does nothing once a load has succeeded. Throws TTSError
  // (processingFailed) only:
  //   "Missing lexicon cache (expected us_lexicon_cache.json)" when the file is absent;
  //   "Failed to load lexicon cache: <cause>" when it cannot be read or decoded;
  //   "us_lexicon_cache.json had no entries within the allowed token set" when "lower" is empty.
  // A failure never changes what an earlier call stored.
  void ensureLoaded(const std::filesystem::path& rivaruDirectory, const std::unordered_set<std::string>& allowedTokens);

  // Copies of both tables as they stand (empty before a successful load).
  Lexicons lexicons() const;
  bool isLoaded() const;

 private:
  mutable std::mutex mutex_;
  PhonemeLexicon wordToPhonemes_;
  PhonemeLexicon caseSensitiveWordToPhonemes_;
  bool isLoaded_ = false;
};

}  // namespace vocastrand::frontend
