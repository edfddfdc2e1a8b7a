#pragma once
// A user's Mandarin pronunciation list, matched before any dictionary: each word maps to pinyin
// syllables (which go through erhua merging, tone sandhi and spelling) or to bopomofo text in the
// phoneme alphabet (which reaches the output exactly as written), in speaking order.
//
// Text format, UTF-8, one entry a line:   <word> <token> [<token> ...]
//   a token is tone-digit pinyin ("zi4") or "@" followed by bopomofo ("@ㄓ中4");
//   lines are trimmed of spaces and tabs; blank lines and lines starting with "#" are skipped but
//   counted for the line numbers in messages. A line may end in CR LF.
// Every fault is RivaruAneError::inputProcessingFailed naming the line or the word and token;
// nothing of a faulty list is kept.
//
// MandarinErhua decides whether a written 儿 is the r-colouring of the syllable before it, and
// merges such suffixes.

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "speech/frontend/TTS/RivaruAne/G2P/Mandarin/MandarinPinyin.hpp"
#include "speech/frontend/TTS/Shared/LexiconAssetCache.hpp"

namespace vocastrand::frontend {

class MandarinCustomLexicon {
 public:
  struct Bopomofo {
    std::string text;
    bool operator==(const Bopomofo&) const = default;
  };
  using Token = std::variant<MandarinPinyinNormalizer::Syllable, Bopomofo>;
  using Tokens = std::vector<Token>;
  using Entries = std::unordered_map<std::string, Tokens, TextHash, std::equal_to<>>;

  MandarinCustomLexicon() = default;
  explicit MandarinCustomLexicon(Entries entries);
  // Checks and converts every token text; throws on the first fault.
  static MandarinCustomLexicon fromTokenTexts(const std::vector<std::pair<std::string, std::vector<std::string>>>& entries);
  static MandarinCustomLexicon parse(std::string_view text);
  // Reads the file whole (read errors pass unchanged) and parses it.
  static MandarinCustomLexicon load(const std::filesystem::path& file);
  static const MandarinCustomLexicon& empty();

  // This lexicon's entries plus the other's; the other's entry wins for a word both hold.
  MandarinCustomLexicon merged(const MandarinCustomLexicon& other) const;

  struct Match {
    std::size_t length;  // characters matched
    const Tokens* tokens;
  };
  // The longest word starting at character `from` of `chars`, or none.
  std::optional<Match> longestMatch(const std::vector<std::string_view>& chars, std::size_t from) const;

  const Entries& entries() const noexcept { return entries_; }
  std::size_t maxKeyCharCount() const noexcept { return maxKeyCharCount_; }
  std::size_t count() const noexcept { return entries_.size(); }
  bool isEmpty() const noexcept { return entries_.empty(); }
  bool operator==(const MandarinCustomLexicon&) const = default;

 private:
  Entries entries_;
  std::size_t maxKeyCharCount_ = 0;
};

struct MandarinErhua {
  // Whether the word's final 儿 (or 兒) is an r-colouring suffix; `preceding` are the characters
  // pending before a one-character word.
  static bool isSuffix(const std::vector<std::string_view>& word, const std::vector<std::string_view>& preceding);
  // Folds every "er" marked as suffix into the syllable before it.
  static void merge(std::vector<MandarinPinyinNormalizer::Syllable>& syllables);
};

}  // namespace vocastrand::frontend
