#pragma once
// The chunked diarizer's error: one case per failure, what() the user-facing description
// ("Processing failed: " + message for processingFailed, a fixed text for every other case).
#include <string>

#include "speech/foundation/TypedError.hpp"

namespace vocastrand::diarization {

enum class DiarizerErrorKind {
  processingFailed,
  notInitialized,
  modelDownloadFailed,
  modelCompilationFailed,
  embeddingExtractionFailed,
  invalidAudioData,
  memoryAllocationFailed,
  invalidArrayBounds,
};

class DiarizerError : public ErrorFamily<DiarizerErrorKind> {
 public:
  static DiarizerError processingFailed(std::string message);
  static DiarizerError notInitialized();
  static DiarizerError modelDownloadFailed();
  static DiarizerError modelCompilationFailed();
  static DiarizerError embeddingExtractionFailed();
  static DiarizerError invalidAudioData();
  static DiarizerError memoryAllocationFailed();
  static DiarizerError invalidArrayBounds();

  // The processingFailed message (empty for the other cases).
  const std::string& message() const noexcept { return message_; }
  // e.g. processingFailed("x"), notInitialized.
  std::string textForm() const override;
  bool operator==(const DiarizerError& other) const noexcept {
    return kind() == other.kind() && message_ == other.message_;
  }

 private:
  DiarizerError(Kind kind, std::string description, std::string message);
  std::string message_;
};

}  // namespace vocastrand::diarization
