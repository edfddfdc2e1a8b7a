#pragma once
// The one error every stage of the offline diarizer fails with. what() is the user-facing
// description: the case's prefix followed by its message ("Processing failed: " + message), or
// "No speech detected in audio".
#include <string>

#include "speech/foundation/TypedError.hpp"

namespace vocastrand::diarization {

enum class OfflineDiarizationErrorKind {
  modelNotLoaded,
  invalidConfiguration,
  invalidBatchSize,
  processingFailed,
  exportFailed,
  invalidSpan,
  noSpeechDetected,
};

class OfflineDiarizationError : public ErrorFamily<OfflineDiarizationErrorKind> {
 public:
  static OfflineDiarizationError modelNotLoaded(std::string message);        // "Model not loaded: "
  static OfflineDiarizationError invalidConfiguration(std::string message);  // "Invalid configuration: "
  static OfflineDiarizationError invalidBatchSize(std::string message);      // "Invalid batch size: "
  static OfflineDiarizationError processingFailed(std::string message);      // "Processing failed: "
  static OfflineDiarizationError exportFailed(std::string message);          // "Failed to export data: "
  static OfflineDiarizationError invalidSpan(std::string message);           // "Invalid span: "
  static OfflineDiarizationError noSpeechDetected();

  // The case's message (empty for noSpeechDetected).
  const std::string& message() const noexcept { return message_; }
  // e.g. processingFailed("x").
  std::string textForm() const override;
  bool operator==(const OfflineDiarizationError& other) const noexcept {
    return kind() == other.kind() && message_ == other.message_;
  }

 private:
  OfflineDiarizationError(Kind kind, std::string prefix, std::string message);
  std::string message_;
};

}  // namespace vocastrand::diarization
