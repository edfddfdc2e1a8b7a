#pragma once
// The Ovalind engine's error enumeration; textForm() is the case name with its values.

#include <string>

#include "speech/foundation/TypedError.hpp"

namespace vocastrand::tts::ovalind {

enum class OvalindErrorKind {
  downloadFailed,
  modelFileNotFound,
  corruptedModel,
  unsupportedComputeUnits,
  inputProcessingFailed,
  durationOverflow,
  predictionFailed,
  notInitialized,
};

class OvalindError : public ErrorFamily<OvalindErrorKind> {
 public:
  // "Ovalind model download failed: <detail>"
  static OvalindError downloadFailed(const std::string& detail);
  // "Ovalind model file not found: <name>"
  static OvalindError modelFileNotFound(const std::string& fileName);
  // "Ovalind model <name> failed to load: <detail>"
  static OvalindError corruptedModel(const std::string& fileName, const std::string& detail);
  // "Ovalind does not support compute units <name>: the LSTMs abort on the GPU. Use .cpuOnly or
  // .cpuAndNeuralEngine."
  static OvalindError unsupportedComputeUnits(const std::string& name);
  // "Ovalind input processing failed: <detail>"
  static OvalindError inputProcessingFailed(const std::string& detail);
  // "Predicted duration <n> frames exceeds the model limit (<limit>); shorten the input."
  static OvalindError durationOverflow(long long predicted, long long limit);
  // "Ovalind CoreML prediction failed: <detail>"
  static OvalindError predictionFailed(const std::string& detail);
  // "Ovalind backend is not initialized; call initialize() first."
  static OvalindError notInitialized();

  std::string textForm() const override { return textForm_; }

 private:
  OvalindError(Kind kind, std::string description, std::string textForm)
      : ErrorFamily(kind, std::move(description)), textForm_(std::move(textForm)) {}
  std::string textForm_;
};

}  // namespace vocastrand::tts::ovalind
