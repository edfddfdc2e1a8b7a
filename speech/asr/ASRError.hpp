// The recognition errors every recognition family fails with, each with its user-facing
// description (what()) and its case form (textForm()).
#pragma once

#include <exception>
#include <filesystem>
#include <string>

#include "speech/foundation/TypedError.hpp"

namespace vocastrand::asr {

enum class ASRErrorKind {
  processingFailed,
  unsupportedPlatform,
  streamingConversionFailed,
  fileAccessFailed,
  encoderInstantiationFailed,
  notInitialized,
  invalidAudioData,
  modelLoadFailed,
  modelCompilationFailed,
};

class ASRError : public ErrorFamily<ASRErrorKind> {
 public:
  // "ASR processing failed: " + message.
  static ASRError processingFailed(std::string message);
  // The message itself.
  static ASRError unsupportedPlatform(std::string message);
  // "Streaming audio conversion failed: " + the underlying error's description.
  static ASRError streamingConversionFailed(std::exception_ptr underlying);
  // "Failed to access audio file at " + path + ": " + the underlying error's description.
  static ASRError fileAccessFailed(std::filesystem::path file, std::exception_ptr underlying);
  // "Encoder ANE program failed to instantiate: " + message.
  static ASRError encoderInstantiationFailed(std::string message);
  static ASRError notInitialized();
  static ASRError invalidAudioData();
  static ASRError modelLoadFailed();
  static ASRError modelCompilationFailed();

  // The message of the cases that carry one (empty for the others).
  const std::string& message() const noexcept { return message_; }
  const std::filesystem::path& file() const noexcept { return file_; }
  const std::exception_ptr& underlying() const noexcept { return underlying_; }
  std::string textForm() const override;

 private:
  ASRError(Kind kind, std::string description) : ErrorFamily(kind, std::move(description)) {}
  std::string message_;
  std::filesystem::path file_;
  std::exception_ptr underlying_;
};

}  // namespace vocastrand::asr
