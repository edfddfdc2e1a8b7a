#pragma once
// The one error enumeration of both Chatterbox engines (tokenizers, table reader, model sets,
// synthesizers, managers). Every description begins with "Chatterbox"; textForm() is the case name
// with its values.

#include <cstdint>
#include <string>
#include <string_view>

#include "speech/foundation/TypedError.hpp"

namespace vocastrand::tts::chatterbox {

enum class ChatterboxErrorKind {
  downloadFailed,
  modelNotFound,
  malformedAsset,
  unsupportedLanguage,
  textTooLong,
  generationTooLong,
  processingFailed,
};

class ChatterboxError : public ErrorFamily<ChatterboxErrorKind> {
 public:
  static ChatterboxError downloadFailed(const std::string& what);
  static ChatterboxError modelNotFound(const std::string& what);
  static ChatterboxError malformedAsset(const std::string& what);
  // Names the engine's text front end ("grapheme" for the multilingual engine) and lists the
  // eighteen supported codes in ascending order.
  static ChatterboxError unsupportedLanguage(const std::string& code, std::string_view frontendName = "grapheme");
  // `tokens` text tokens against the usable budget.
  static ChatterboxError textTooLong(std::int64_t tokens, std::int64_t budget);
  // `tokens` generated speech tokens against the usable speech-token budget (25 tokens a second).
  static ChatterboxError generationTooLong(std::int64_t tokens, std::int64_t budget);
  static ChatterboxError processingFailed(const std::string& what);

  // The case's text payload (empty for the numeric cases).
  const std::string& detail() const noexcept { return detail_; }
  // The numbers of textTooLong and generationTooLong (0 otherwise).
  std::int64_t count() const noexcept { return count_; }
  std::int64_t budget() const noexcept { return budget_; }

  std::string textForm() const override { return textForm_; }

 private:
  ChatterboxError(Kind kind, std::string description, std::string textForm, std::string detail,
                  std::int64_t count = 0, std::int64_t budget = 0);
  std::string textForm_;
  std::string detail_;
  std::int64_t count_;
  std::int64_t budget_;
};

}  // namespace vocastrand::tts::chatterbox
