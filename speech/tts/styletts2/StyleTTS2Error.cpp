/*
 * Builds the engine's errors, each from a kind to branch on, a sentence for people and a compact
 * text form that labels its values. The constructor is private, so code outside the class gets a
 * new error through these factories. Both strings are put together when the error is made, and
 * textForm() later hands back a copy of the stored one. The factories only return the error;
 * throwing it is left to the caller.
 */
#include "speech/tts/styletts2/StyleTTS2Error.hpp"

#include "speech/tts/styletts2/StyleTTS2Constants.hpp"

namespace vocastrand::tts::styletts2 {

namespace {
using Kind = StyleTTS2ErrorKind;
}  // namespace

StyleTTS2Error StyleTTS2Error::modelFileNotFound(const std::string& fileName) {
  return {Kind::modelFileNotFound, "StyleTTS2 model file not found: " + fileName,
          TextForm("modelFileNotFound").field("", fileName).str()};
}

// The underlying cause stands in brackets in the description but under its own label in the text
// form, where the file name has an empty label.
StyleTTS2Error StyleTTS2Error::corruptedModel(const std::string& fileName, const std::string& underlying) {
  return {Kind::corruptedModel, "StyleTTS2 model appears corrupted: " + fileName + " (" + underlying + ")",
          TextForm("corruptedModel").field("", fileName).field("underlying", underlying).str()};
}

StyleTTS2Error StyleTTS2Error::downloadFailed(const std::string& text) {
  return {Kind::downloadFailed, "StyleTTS2 download failed: " + text, TextForm("downloadFailed").field("", text).str()};
}

StyleTTS2Error StyleTTS2Error::unsupportedReferenceAudio(const std::string& text) {
  return {Kind::unsupportedReferenceAudio, "StyleTTS2 reference audio could not be loaded: " + text,
          TextForm("unsupportedReferenceAudio").field("", text).str()};
}

// The limit comes from the caller and appears in both strings, unlike in noBucketAvailable.
StyleTTS2Error StyleTTS2Error::textTooLong(long tokenCount, long maxLength) {
  return {Kind::textTooLong,
          "Text produced " + std::to_string(tokenCount) + " tokens; StyleTTS2 max bucket holds " +
              std::to_string(maxLength) + ".",
          TextForm("textTooLong").number("tokenCount", tokenCount).number("maxLength", maxLength).str()};
}

// The limit in the sentence is read from the constants, so it follows any change to the bucket
// sizes; the text form carries the token count alone.
StyleTTS2Error StyleTTS2Error::noBucketAvailable(long tokenCount) {
  return {Kind::noBucketAvailable,
          "No StyleTTS2 token-axis bucket fits " + std::to_string(tokenCount) +
              " tokens (max bucket = " + std::to_string(StyleTTS2Constants::largestBucket) + ").",
          TextForm("noBucketAvailable").number("tokenCount", tokenCount).str()};
}

StyleTTS2Error StyleTTS2Error::phonemizationFailed(const std::string& text) {
  return {Kind::phonemizationFailed, "StyleTTS2 phonemization failed: " + text,
          TextForm("phonemizationFailed").field("", text).str()};
}

StyleTTS2Error StyleTTS2Error::inferenceFailed(const std::string& stage, const std::string& underlying) {
  return {Kind::inferenceFailed, "StyleTTS2 " + stage + " inference failed: " + underlying,
          TextForm("inferenceFailed").field("stage", stage).field("underlying", underlying).str()};
}

// Both sides of the mismatch are free text, so a caller may pass a shape such as "[1, T, C]" or a
// phrase such as "256 values".
StyleTTS2Error StyleTTS2Error::invalidTensorShape(const std::string& stage, const std::string& expected,
                                                  const std::string& got) {
  return {Kind::invalidTensorShape,
          "StyleTTS2 " + stage + " tensor shape mismatch: expected " + expected + ", got " + got,
          TextForm("invalidTensorShape").field("stage", stage).field("expected", expected).field("got", got).str()};
}

// With no values to label, the text form is the bare case name.
StyleTTS2Error StyleTTS2Error::notInitialized() {
  return {Kind::notInitialized, "StyleTTS2 manager has not been initialized. Call initialize() first.",
          "notInitialized"};
}

}  // namespace vocastrand::tts::styletts2
