/*
 * Builds each error from three matching parts: the kind for code to branch on, a sentence for
 * people, and a text form that starts with the case name. The constructor is private, so other
 * code goes through these factories, which keeps the three parts in step.
 */
#include "speech/tts/brevant/BrevantError.hpp"

namespace vocastrand::tts::brevant {

namespace {
using Kind = BrevantErrorKind;
}  // namespace

BrevantError BrevantError::downloadFailed(const std::string& detail) {
  return {Kind::downloadFailed, "Brevant model download failed: " + detail,
          TextForm("downloadFailed").field("", detail).str()};
}

BrevantError BrevantError::modelFileNotFound(const std::string& fileName) {
  return {Kind::modelFileNotFound, "Brevant model file not found: " + fileName,
          TextForm("modelFileNotFound").field("", fileName).str()};
}

// The file name comes before the detail in both the sentence and the text form.
BrevantError BrevantError::corruptedModel(const std::string& fileName, const std::string& detail) {
  return {Kind::corruptedModel, "Brevant model " + fileName + " failed to load: " + detail,
          TextForm("corruptedModel").field("", fileName).field("", detail).str()};
}

BrevantError BrevantError::phonemizationFailed(const std::string& detail) {
  return {Kind::phonemizationFailed, "Brevant phonemization failed: " + detail,
          TextForm("phonemizationFailed").field("", detail).str()};
}

BrevantError BrevantError::inputProcessingFailed(const std::string& detail) {
  return {Kind::inputProcessingFailed, "Brevant input processing failed: " + detail,
          TextForm("inputProcessingFailed").field("", detail).str()};
}

// BrevantModelStore::bucketFor() throws this when no bucket is large enough, for example with 2300
// predicted frames against 2048.
BrevantError BrevantError::durationOverflow(long long predicted, long long largest) {
  return {Kind::durationOverflow,
          "Predicted duration " + std::to_string(predicted) + " frames exceeds the largest bucket (" +
              std::to_string(largest) + "); shorten the input chunk.",
          TextForm("durationOverflow").number("", predicted).number("", largest).str()};
}

BrevantError BrevantError::predictionFailed(const std::string& detail) {
  return {Kind::predictionFailed, "Brevant CoreML prediction failed: " + detail,
          TextForm("predictionFailed").field("", detail).str()};
}

// There are no values to report, so the text form is the bare case name. The manager and the model
// store both throw it when a part the call needs is not loaded.
BrevantError BrevantError::notInitialized() {
  return {Kind::notInitialized, "Brevant backend is not initialized; call initialize() first.", "notInitialized"};
}

}  // namespace vocastrand::tts::brevant
