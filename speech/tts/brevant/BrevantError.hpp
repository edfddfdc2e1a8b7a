#pragma once
// The Brevant engine's error enumeration; textForm() is the case name with its values.

#include <string>

#include "speech/foundation/TypedError.hpp"

namespace vocastrand::tts::brevant {

enum class BrevantErrorKind {
  downloadFailed,
  modelFileNotFound,
  corruptedModel,
  phonemizationFailed,
  inputProcessingFailed,
  durationOverflow,
  predictionFailed,
  notInitialized,
};

class BrevantError : public ErrorFamily<BrevantErrorKind> {
 public:
  // "Brevant model download failed: <detail>"
  static BrevantError downloadFailed(const std::string& detail);
  // "Brevant model file not found: <name>"
  static BrevantError modelFileNotFound(const std::string& fileName);
  // "Brevant model <name> failed to load: <detail>"
  static BrevantError corruptedModel(const std::string& fileName, const std::string& detail);
  // "Brevant phonemization failed: <detail>"
  static BrevantError phonemizationFailed(const std::string& detail);
  // "Brevant input processing failed: <detail>"
  static BrevantError inputProcessingFailed(const std::string& detail);
  // "Predicted duration <n> frames exceeds the largest bucket (<largest>); shorten the input chunk."
  static BrevantError durationOverflow(long long predicted, long long largest);
  // "Brevant CoreML prediction failed: <detail>"
  static BrevantError predictionFailed(const std::string& detail);
  // "Brevant backend is not initialized; call initialize() first."
  static BrevantError notInitialized();

  std::string textForm() const override { return textForm_; }

 private:
  BrevantError(Kind kind, std::string description, std::string textForm)
      : ErrorFamily(kind, std::move(description)), textForm_(std::move(textForm)) {}
  std::string textForm_;
};

}  // namespace vocastrand::tts::brevant
