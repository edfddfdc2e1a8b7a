#pragma once
// The generic speech error shared by every speech engine.

#include <string>

#include "speech/foundation/TypedError.hpp"

namespace vocastrand::frontend {

enum class TTSErrorKind { downloadFailed, corruptedModel, modelNotFound, processingFailed };

class TTSError : public ErrorFamily<TTSErrorKind> {
 public:
  static TTSError downloadFailed(std::string text);
  static TTSError corruptedModel(std::string text);
  static TTSError modelNotFound(std::string text);
  static TTSError processingFailed(std::string text);

  // The text the case carries.
  const std::string& text() const noexcept { return text_; }
  std::string textForm() const override;

 private:
  TTSError(Kind kind, std::string description, std::string text)
      : ErrorFamily(kind, std::move(description)), text_(std::move(text)) {}
  std::string text_;
};

}  // namespace vocastrand::frontend
