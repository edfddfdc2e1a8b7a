#pragma once
// The StyleTTS2 engine's error enumeration. Every description begins "StyleTTS2 " (except
// textTooLong's and noBucketAvailable's, which begin with their subject); textForm() is the case
// name with its values.

#include <string>

#include "speech/foundation/ErrorText.hpp"
#include "speech/foundation/TypedError.hpp"

namespace vocastrand::tts::styletts2 {

enum class StyleTTS2ErrorKind {
  modelFileNotFound,
  corruptedModel,
  downloadFailed,
  unsupportedReferenceAudio,
  textTooLong,
  noBucketAvailable,
  phonemizationFailed,
  inferenceFailed,
  invalidTensorShape,
  notInitialized,
};

class StyleTTS2Error : public ErrorFamily<StyleTTS2ErrorKind> {
 public:
  // "StyleTTS2 model file not found: <name>"
  static StyleTTS2Error modelFileNotFound(const std::string& fileName);
  // "StyleTTS2 model appears corrupted: <name> (<underlying>)"
  static StyleTTS2Error corruptedModel(const std::string& fileName, const std::string& underlying);
  // "StyleTTS2 download failed: <text>"
  static StyleTTS2Error downloadFailed(const std::string& text);
  // "StyleTTS2 reference audio could not be loaded: <text>"
  static StyleTTS2Error unsupportedReferenceAudio(const std::string& text);
  // "Text produced <n> tokens; StyleTTS2 max bucket holds <max>."
  static StyleTTS2Error textTooLong(long tokenCount, long maxLength);
  // "No StyleTTS2 token-axis bucket fits <n> tokens (max bucket = 256)."
  static StyleTTS2Error noBucketAvailable(long tokenCount);
  // "StyleTTS2 phonemization failed: <text>"
  static StyleTTS2Error phonemizationFailed(const std::string& text);
  // "StyleTTS2 <stage> inference failed: <underlying>"
  static StyleTTS2Error inferenceFailed(const std::string& stage, const std::string& underlying);
  // "StyleTTS2 <stage> tensor shape mismatch: expected <expected>, got <got>"
  static StyleTTS2Error invalidTensorShape(const std::string& stage, const std::string& expected,
                                           const std::string& got);
  // "StyleTTS2 manager has not been initialized. Call initialize() first."
  static StyleTTS2Error notInitialized();

  std::string textForm() const override { return textForm_; }

 private:
  StyleTTS2Error(Kind kind, std::string description, std::string textForm)
      : ErrorFamily(kind, std::move(description)), textForm_(std::move(textForm)) {}
  std::string textForm_;
};

}  // namespace vocastrand::tts::styletts2
