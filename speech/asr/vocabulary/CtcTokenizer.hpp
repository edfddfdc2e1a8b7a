#pragma once
// Turns vocabulary text into the token ids of the small CTC model that keyword spotting and the
// constrained-CTC rescoring run on: a thin layer over the CTC model folder's byte-pair tokenizer
// ("tokenizer.json") with the default folder, the folder check, its own error cases and three
// encoding entry points. Copies share one loaded tokenizer; immutable once loaded, so encoding may
// run on any thread at once.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "speech/asr/ctc/BpeTokenizer.hpp"
#include "speech/foundation/TypedError.hpp"

namespace vocastrand::asr::vocabulary {

enum class CtcTokenizerErrorKind { tokenizerNotFound, missingFile, initializationFailed, applicationSupportNotFound };

class CtcTokenizerError : public ErrorFamily<CtcTokenizerErrorKind> {
 public:
  // "tokenizer.json not found at <folder path>".
  static CtcTokenizerError tokenizerNotFound(const std::filesystem::path& folder);
  // "Missing required file '<name>' in <folder path>".
  static CtcTokenizerError missingFile(const std::string& name, const std::filesystem::path& folder);
  // "Failed to initialize HuggingFace tokenizer: <the underlying error's description>".
  static CtcTokenizerError initializationFailed(const std::string& underlyingDescription);
  // "Application Support directory not found".
  static CtcTokenizerError applicationSupportNotFound();

  // The folder path, file name or underlying description the case carries (empty for none).
  const std::string& value() const noexcept { return value_; }
  const std::string& folder() const noexcept { return folder_; }
  std::string textForm() const override;

 private:
  CtcTokenizerError(Kind kind, std::string description, std::string value, std::string folder = {})
      : ErrorFamily(kind, std::move(description)), value_(std::move(value)), folder_(std::move(folder)) {}
  std::string value_;
  std::string folder_;
};

class CtcTokenizer {
 public:
  using Error = CtcTokenizerError;

  // Loads <folder>/tokenizer.json. Throws tokenizerNotFound (naming the folder) when the file is
  // missing, initializationFailed when the byte-pair tokenizer refuses it (unreadable, not JSON,
  // fields missing, not a BPE model).
  static CtcTokenizer load(const std::filesystem::path& folder);
  // The same from the default CTC model folder.
  static CtcTokenizer load();
  // The models folder of the 110M CTC repository (<models root>/parakeet-ctc-110m-coreml). Nothing
  // is created or checked.
  static std::filesystem::path ctcModelDirectory();

  // Token ids of the text with one leading word boundary; may be empty.
  std::vector<std::int64_t> encode(const std::string& text) const;
  // Token ids of the text without the leading word boundary; may be empty.
  std::vector<std::int64_t> encodeWithoutBoundary(const std::string& text) const;
  // The encoding with the boundary, then the one without it when that differs (one or two lists).
  std::vector<std::vector<std::int64_t>> encodeVariants(const std::string& text) const;

  const ctc::BpeTokenizer& bpeTokenizer() const noexcept { return *bpeTokenizer_; }

 private:
  explicit CtcTokenizer(std::shared_ptr<const ctc::BpeTokenizer> tokenizer) : bpeTokenizer_(std::move(tokenizer)) {}
  std::shared_ptr<const ctc::BpeTokenizer> bpeTokenizer_;
};

}  // namespace vocastrand::asr::vocabulary
