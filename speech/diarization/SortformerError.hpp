#pragma once
// The Sortformer family's failures. what() is the case's description: its prefix followed by the
// message ("Inference failed: " + message), or the fixed text of notInitialized / invalidAudioData.
#include <string>

#include "speech/foundation/TypedError.hpp"

namespace vocastrand::diarization {

enum class SortformerErrorKind {
  modelLoadFailed,
  preprocessorFailed,
  inferenceFailed,
  invalidState,
  configurationError,
  insufficientChunkLength,
  insufficientPredsLength,
  notInitialized,
  invalidAudioData,
};

class SortformerError : public ErrorFamily<SortformerErrorKind> {
 public:
  static SortformerError modelLoadFailed(std::string message);          // "Failed to load Sortformer model: "
  static SortformerError preprocessorFailed(std::string message);       // "Preprocessor failed: "
  static SortformerError inferenceFailed(std::string message);          // "Inference failed: "
  static SortformerError invalidState(std::string message);             // "Invalid state: "
  static SortformerError configurationError(std::string message);       // "Configuration error: "
  static SortformerError insufficientChunkLength(std::string message);  // "Insufficient chunk length: "
  static SortformerError insufficientPredsLength(std::string message);  // "Insufficient preds length: "
  static SortformerError notInitialized();
  static SortformerError invalidAudioData();

  const std::string& message() const noexcept { return message_; }
  std::string textForm() const override;

 private:
  SortformerError(Kind kind, std::string description, std::string message);
  std::string message_;
};

}  // namespace vocastrand::diarization
