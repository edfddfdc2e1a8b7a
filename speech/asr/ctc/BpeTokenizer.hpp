#pragma once
// Turns a short text (a vocabulary term, an alias, a transcript word) into the token ids of a CTC
// model whose byte-pair-encoding vocabulary is kept in the model folder's "tokenizer.json". Only
// the "model" section (type "BPE", "vocab", "merges") and the top-level "added_tokens" are read;
// the text preparation is fixed: full Unicode lower-casing, NFKC, every U+0020 turned into the
// word-boundary marker "▁", then merges over user-perceived characters. Pieces are keyed by NFC,
// so a file and a text that spell a piece in different canonical forms still meet. Immutable once
// loaded; encode may run on any thread at once.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "speech/foundation/TypedError.hpp"

namespace vocastrand::asr::ctc {

enum class BpeTokenizerErrorKind { fileNotFound, invalidJSON, missingField, unsupportedTokenizerType };

class BpeTokenizerError : public ErrorFamily<BpeTokenizerErrorKind> {
 public:
  // "tokenizer.json not found at <path>".
  static BpeTokenizerError fileNotFound(const std::filesystem::path& file);
  // "Invalid JSON: <message>".
  static BpeTokenizerError invalidJSON(std::string message);
  // "Missing required field: <field path>".
  static BpeTokenizerError missingField(std::string fieldPath);
  // "Unsupported tokenizer type: <type>. Only 'BPE' is supported."
  static BpeTokenizerError unsupportedTokenizerType(std::string type);

  // The path, message, field path or type the case carries.
  const std::string& value() const noexcept { return value_; }
  std::string textForm() const override;

 private:
  BpeTokenizerError(Kind kind, std::string description, std::string value)
      : ErrorFamily(kind, std::move(description)), value_(std::move(value)) {}
  std::string value_;
};

class BpeTokenizer {
 public:
  using Error = BpeTokenizerError;

  // Reads <folder>/tokenizer.json. Throws BpeTokenizerError (fileNotFound, invalidJSON "Root is not
  // a dictionary", missingField "model" / "model.type" / "model.vocab" / "model.merges",
  // unsupportedTokenizerType); read and JSON parse errors pass through as they are.
  static BpeTokenizer load(const std::filesystem::path& folder);

  // One id per final piece, in text order. `addSpecialTokens` has no effect (no special token is
  // ever added); `prependWordBoundary` puts one "▁" before the text. A piece missing from both
  // tables becomes the id of "<unk>" (added tokens first), or 0 when neither table has it.
  std::vector<std::int64_t> encode(const std::string& text, bool addSpecialTokens = false,
                                   bool prependWordBoundary = false) const;

  // Piece text (NFC) to id, from model.vocab.
  const std::unordered_map<std::string, std::int64_t>& vocab() const noexcept { return vocab_; }
  // The merge rules in file order (duplicates kept; the first position of a pair is its rank).
  const std::vector<std::pair<std::string, std::string>>& merges() const noexcept { return merges_; }
  // Token text (NFC) to id, from added_tokens.
  const std::unordered_map<std::string, std::int64_t>& addedTokens() const noexcept { return addedTokens_; }

 private:
  std::int64_t idOf(const std::string& piece) const;

  std::unordered_map<std::string, std::int64_t> vocab_;
  std::vector<std::pair<std::string, std::string>> merges_;
  std::unordered_map<std::string, std::int64_t> addedTokens_;
  // (left, right) to the first position of that rule in merges_.
  std::map<std::pair<std::string, std::string>, std::size_t> ranks_;
};

}  // namespace vocastrand::asr::ctc
