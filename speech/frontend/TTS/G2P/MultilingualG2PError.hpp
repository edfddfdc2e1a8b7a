#pragma once
// Failures of the multilingual G2P model.

#include <string>

#include "speech/foundation/TypedError.hpp"

namespace vocastrand::frontend {

enum class MultilingualG2PErrorKind { modelLoadFailed, encoderPredictionFailed, decoderPredictionFailed };

class MultilingualG2PError : public ErrorFamily<MultilingualG2PErrorKind> {
 public:
  // "Failed to load multilingual G2P CoreML model: " + text
  static MultilingualG2PError modelLoadFailed(std::string text);
  // "Multilingual G2P encoder prediction failed."
  static MultilingualG2PError encoderPredictionFailed();
  // "Multilingual G2P decoder prediction failed."
  static MultilingualG2PError decoderPredictionFailed();
  const std::string& text() const noexcept { return text_; }
  std::string textForm() const override;

 private:
  MultilingualG2PError(Kind kind, std::string description, std::string text)
      : ErrorFamily(kind, std::move(description)), text_(std::move(text)) {}
  std::string text_;
};

}  // namespace vocastrand::frontend
