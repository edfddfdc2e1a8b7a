#pragma once
// The errors of the recognition model sets (download, validation, load), each with its
// user-facing description (what()) and its case form (textForm()).
#include <filesystem>
#include <string>

#include "speech/foundation/TypedError.hpp"

namespace vocastrand::asr {

enum class AsrModelsErrorKind { modelNotFound, downloadFailed, loadingFailed, modelCompilationFailed };

class AsrModelsError : public ErrorFamily<AsrModelsErrorKind> {
 public:
  // "ASR model '<name>' not found at: <path>".
  static AsrModelsError modelNotFound(std::string name, std::filesystem::path location);
  // "Failed to download ASR models: <message>".
  static AsrModelsError downloadFailed(std::string message);
  // "Failed to load ASR models: <message>".
  static AsrModelsError loadingFailed(std::string message);
  // "Failed to compile ASR models: <message>. Try deleting the models and re-downloading."
  static AsrModelsError modelCompilationFailed(std::string message);

  // The message, or the model name for modelNotFound.
  const std::string& message() const noexcept { return message_; }
  const std::filesystem::path& location() const noexcept { return location_; }
  std::string textForm() const override;

 private:
  AsrModelsError(Kind kind, std::string description, std::string message)
      : ErrorFamily(kind, std::move(description)), message_(std::move(message)) {}
  std::string message_;
  std::filesystem::path location_;
};

}  // namespace vocastrand::asr
