#pragma once
// A large English lexicon fixture built at test time from Debian's word list (package wamerican,
// /usr/share/dict/american-english): every word gets a made-up pronunciation through a fixed
// letter-to-symbol table (a -> "æ", b -> "b", c -> "k", ...; any other letter -> "ə"; apostrophes
// and other marks give nothing). Words holding an upper-case or non-ASCII letter go to the "caseSensitive"
// table as written, the others to "lower", in the format of "us_lexicon_cache.json".

#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace testsupport {

inline constexpr const char* wordListPath = "/usr/share/dict/american-english";

struct WordListLexicon {
  std::vector<std::string> words;          // every word of the list, in its order
  std::string json;                        // the lexicon file's contents
  std::unordered_set<std::string> symbols; // every symbol the table gives

  // The pronunciation the fixture gives `word` (its symbols concatenated).
  static std::string phonemesOf(std::string_view word);
};

// Throws std::runtime_error when the list cannot be read.
WordListLexicon buildWordListLexicon(const std::filesystem::path& list = wordListPath);

}  // namespace testsupport
