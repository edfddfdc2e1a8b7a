/*
 * Builds the failures of the multilingual G2P model with their ready-made messages and turns each
 * kind into a compact text form.
 */
#include "speech/frontend/TTS/G2P/MultilingualG2PError.hpp"

namespace vocastrand::frontend {

MultilingualG2PError MultilingualG2PError::modelLoadFailed(std::string text) {
  // The cause is stored twice, inside the readable message and alone in text_, so textForm() can
  // give it without the message around it.
  return {Kind::modelLoadFailed, "Failed to load multilingual G2P CoreML model: " + text, text};
}
MultilingualG2PError MultilingualG2PError::encoderPredictionFailed() {
  return {Kind::encoderPredictionFailed, "Multilingual G2P encoder prediction failed.", ""};
}
MultilingualG2PError MultilingualG2PError::decoderPredictionFailed() {
  return {Kind::decoderPredictionFailed, "Multilingual G2P decoder prediction failed.", ""};
}
std::string MultilingualG2PError::textForm() const {
  switch (kind()) {
    case Kind::modelLoadFailed: return TextForm("modelLoadFailed").field("", text_).str();
    case Kind::encoderPredictionFailed: return "encoderPredictionFailed";
    case Kind::decoderPredictionFailed: return "decoderPredictionFailed";
  }
  return "unknown";
}

}  // namespace vocastrand::frontend
