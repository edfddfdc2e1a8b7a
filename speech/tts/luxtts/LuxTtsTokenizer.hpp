#pragma once
// The LuxTTS phoneme token table ("tokens.txt": one token, a TAB and its decimal id per line) and
// the mapping of phoneme strings to the text encoder's token ids. Immutable once built; may be
// shared between threads.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vocastrand::luxtts {

class LuxTtsTokenizer {
 public:
  // Reads and parses the table. Throws LuxTtsError::tokenizerFailed for an unreadable file (or one
  // that is not UTF-8), a malformed line (CR LF line ends included), a duplicate token, or a table
  // without the pad token "_".
  explicit LuxTtsTokenizer(const std::filesystem::path& tokensFile);

  const std::unordered_map<std::string, std::int64_t>& tokenToId() const noexcept { return tokenToId_; }
  std::int64_t padId() const noexcept { return padId_; }
  // The number of table entries (not the largest id plus one).
  std::size_t vocabSize() const noexcept { return tokenToId_.size(); }

  // One id per Unicode scalar found in the table, in order; scalars absent from the table are
  // dropped and listed once per call in a warning (category "LuxTtsTokenizer").
  std::vector<std::int64_t> tokenIds(std::string_view phonemes) const;
  // Whole strings looked up; absent ones are dropped silently.
  std::vector<std::int64_t> tokenIds(const std::vector<std::string>& tokens) const;

 private:
  std::unordered_map<std::string, std::int64_t> tokenToId_;
  std::int64_t padId_ = 0;
};

}  // namespace vocastrand::luxtts
