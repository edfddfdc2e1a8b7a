#pragma once
// The LS-EEND family's failures. what() is the case's message text (the family adds no prefix);
// notInitialized carries no message, and its what() names the case so that a report still says
// something.
#include <cstdint>
#include <string>

#include "speech/foundation/TypedError.hpp"

namespace vocastrand::diarization {

enum class LSEENDErrorKind { initializationFailed, inferenceFailed, invalidInputSize, notInitialized, sessionFinalized };

class LSEENDError : public ErrorFamily<LSEENDErrorKind> {
 public:
  static LSEENDError initializationFailed(std::string message);
  static LSEENDError inferenceFailed(std::string message);
  static LSEENDError invalidInputSize(std::string message);
  // "Input size mismatch: new=<given> expected=<expected>".
  static LSEENDError inputSizeMismatch(std::int64_t given, std::int64_t expected);
  static LSEENDError notInitialized();
  // Audio given after finalizeSession() ended the stream (audioAfterFinalizeSessionText).
  static LSEENDError sessionFinalized();

  // The payload text; empty for notInitialized.
  const std::string& message() const noexcept { return message_; }
  std::string textForm() const override;

 private:
  LSEENDError(Kind kind, std::string description, std::string message);
  std::string message_;
};

}  // namespace vocastrand::diarization
