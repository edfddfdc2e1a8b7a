/*
 * Builds the errors for the recognition model sets, pairing a user-facing sentence with the bare
 * message it was made from. The constructor is private, so errors come from the four factories;
 * textForm() later writes the case form from the stored kind, message and location.
 */
#include "speech/asr/AsrModelsError.hpp"

namespace vocastrand::asr {

AsrModelsError AsrModelsError::modelNotFound(std::string name, std::filesystem::path location) {
  // The sentence copies name and location before the lines below move them away.
  std::string description = "ASR model '" + name + "' not found at: " + location.string();
  AsrModelsError error(Kind::modelNotFound, std::move(description), std::move(name));
  error.location_ = std::move(location);
  return error;
}

AsrModelsError AsrModelsError::downloadFailed(std::string message) {
  // A braced list is evaluated left to right, so the sentence is joined while message still holds
  // its text.
  return {Kind::downloadFailed, "Failed to download ASR models: " + message, std::move(message)};
}

AsrModelsError AsrModelsError::loadingFailed(std::string message) {
  return {Kind::loadingFailed, "Failed to load ASR models: " + message, std::move(message)};
}

AsrModelsError AsrModelsError::modelCompilationFailed(std::string message) {
  return {Kind::modelCompilationFailed,
          "Failed to compile ASR models: " + message + ". Try deleting the models and re-downloading.",
          std::move(message)};
}

std::string AsrModelsError::textForm() const {
  switch (kind()) {
    case Kind::modelNotFound:
      return TextForm("modelNotFound").field("", message_).field("", location_.string()).str();
    case Kind::downloadFailed: return TextForm("downloadFailed").field("", message_).str();
    case Kind::loadingFailed: return TextForm("loadingFailed").field("", message_).str();
    case Kind::modelCompilationFailed: return TextForm("modelCompilationFailed").field("", message_).str();
  }
  return {};
}

}  // namespace vocastrand::asr
