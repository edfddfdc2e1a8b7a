/*
 * Builds the LuxTTS exceptions and renders them as text. Each factory fixes a kind, composes the
 * sentence for the user and also stores the raw values it was given, so that textForm() can print
 * the case from those values without parsing the sentence. The constructor is private, which makes
 * the factories the way for other code to create a new error with its text and kind in agreement.
 */
#include "speech/tts/luxtts/LuxTtsError.hpp"

#include <utility>

namespace vocastrand::luxtts {

LuxTtsError::LuxTtsError(Kind kind, std::string description, std::string message, std::string underlying)
    : ErrorFamily(kind, std::move(description)), message_(std::move(message)), underlying_(std::move(underlying)) {}

// The argument is used twice: once inside the sentence handed to the base class and once unchanged
// as the payload that message() returns. The single-text factories below follow the same pattern.
LuxTtsError LuxTtsError::downloadFailed(std::string message) {
  return {Kind::downloadFailed, "LuxTTS model download failed: " + message, message};
}
LuxTtsError LuxTtsError::modelFileNotFound(std::string file) {
  return {Kind::modelFileNotFound, "LuxTTS model file not found: " + file, file};
}
LuxTtsError LuxTtsError::corruptedModel(std::string name, std::string underlying) {
  return {Kind::corruptedModel, "LuxTTS model " + name + " failed to load: " + underlying, name, underlying};
}
LuxTtsError LuxTtsError::tokenizerFailed(std::string message) {
  return {Kind::tokenizerFailed, "LuxTTS tokenizer failure: " + message, message};
}
LuxTtsError LuxTtsError::invalidPromptAudio(std::string message) {
  return {Kind::invalidPromptAudio, "LuxTTS prompt audio invalid: " + message, message};
}
LuxTtsError LuxTtsError::inputTooLong(std::string message) {
  return {Kind::inputTooLong, "LuxTTS input exceeds the fixed CoreML shape bucket: " + message, message};
}
// The constructor takes only texts, so the two counts are set on the finished object before it is
// returned. For 5 and 8 the sentence reads "features length 5 < token count 8" and the accessors
// give 5 and 8. The comparison itself is up to the caller; nothing is checked here.
LuxTtsError LuxTtsError::degenerateDuration(int featuresLength, int tokensCount) {
  LuxTtsError error(Kind::degenerateDuration,
                    "LuxTTS duration estimate is degenerate: features length " + std::to_string(featuresLength) +
                        " < token count " + std::to_string(tokensCount) +
                        " yields < 1 frame per token, which would collapse every frame onto the pad slot "
                        "(prompt too short or too many tokens)");
  error.featuresLength_ = featuresLength;
  error.tokensCount_ = tokensCount;
  return error;
}
LuxTtsError LuxTtsError::inferenceFailed(std::string stage, std::string underlying) {
  return {Kind::inferenceFailed, "LuxTTS inference failed at " + stage + ": " + underlying, stage, underlying};
}
LuxTtsError LuxTtsError::notInitialized() {
  return {Kind::notInitialized, "LuxTTS is not initialized. Call initialize() first."};
}

// message_ holds whichever first text the kind has, so its label depends on the case: blank for
// most, "stage" for inferenceFailed. A new kind needs its own case here, or it falls through to
// the last return.
std::string LuxTtsError::textForm() const {
  switch (kind()) {
    case Kind::downloadFailed: return TextForm("downloadFailed").field("", message_).str();
    case Kind::modelFileNotFound: return TextForm("modelFileNotFound").field("", message_).str();
    case Kind::corruptedModel:
      return TextForm("corruptedModel").field("", message_).field("underlying", underlying_).str();
    case Kind::tokenizerFailed: return TextForm("tokenizerFailed").field("", message_).str();
    case Kind::invalidPromptAudio: return TextForm("invalidPromptAudio").field("", message_).str();
    case Kind::inputTooLong: return TextForm("inputTooLong").field("", message_).str();
    case Kind::degenerateDuration:
      return TextForm("degenerateDuration").number("featuresLength", featuresLength_).number("tokensCount", tokensCount_).str();
    case Kind::inferenceFailed:
      return TextForm("inferenceFailed").field("stage", message_).field("underlying", underlying_).str();
    case Kind::notInitialized: return "notInitialized";
  }
  // Reached only when kind() matches none of the cases above; the function must still return a
  // string.
  return "notInitialized";
}

}  // namespace vocastrand::luxtts
