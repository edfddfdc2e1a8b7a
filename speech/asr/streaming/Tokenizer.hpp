#pragma once
// The id-to-piece vocabulary of a transducer recognizer, read from one JSON object whose members map
// an id written as a decimal string ("+7", "-4" and "007" included) to its SentencePiece piece.
// Decoding joins the pieces, turns every word-start mark "▁" into a space and trims spaces and tabs
// at both ends. Immutable after construction: safe to share between recognizers and threads.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vocastrand::asr::streaming {

class Tokenizer {
 public:
  // Throws: the file-reading error (std::filesystem::filesystem_error) when the file cannot be read;
  // ASRError::processingFailed when it is not JSON, not an object, or a value is not a string.
  // Keys that are not decimal integers are kept in vocab() only; of two keys naming one id, the
  // later in the file wins.
  explicit Tokenizer(const std::filesystem::path& vocabPath);
  // From pieces already in memory (tests, tools).
  explicit Tokenizer(std::map<std::int64_t, std::string> idToToken);

  std::string decode(const std::vector<std::int64_t>& ids) const;
  std::optional<std::string> piece(std::int64_t id) const;
  std::optional<std::string> rawToken(std::int64_t id) const { return piece(id); }
  const std::map<std::int64_t, std::string>& vocabulary() const noexcept { return idToToken_; }
  // The members as read, keys as written.
  const std::map<std::string, std::string>& vocab() const noexcept { return vocab_; }

 private:
  std::map<std::string, std::string> vocab_;
  std::map<std::int64_t, std::string> idToToken_;
};

}  // namespace vocastrand::asr::streaming
