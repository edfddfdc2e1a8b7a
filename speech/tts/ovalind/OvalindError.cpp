/*
 * Builds the engine's errors, each from a kind, a sentence for people and a compact text form.
 * Both strings are put together here, when the error is made, and textForm() later just returns
 * the stored one. The constructor is private, so other code creates new errors through these
 * functions.
 */
#include "speech/tts/ovalind/OvalindError.hpp"

namespace vocastrand::tts::ovalind {

namespace {
using Kind = OvalindErrorKind;
}  // namespace

OvalindError OvalindError::downloadFailed(const std::string& detail) {
  return {Kind::downloadFailed, "Ovalind model download failed: " + detail,
          TextForm("downloadFailed").field("", detail).str()};
}

OvalindError OvalindError::modelFileNotFound(const std::string& fileName) {
  return {Kind::modelFileNotFound, "Ovalind model file not found: " + fileName,
          TextForm("modelFileNotFound").field("", fileName).str()};
}

OvalindError OvalindError::corruptedModel(const std::string& fileName, const std::string& detail) {
  return {Kind::corruptedModel, "Ovalind model " + fileName + " failed to load: " + detail,
          TextForm("corruptedModel").field("", fileName).field("", detail).str()};
}

// The two permitted settings are fixed text in the message, so a change to the supported units has
// to be made here too.
OvalindError OvalindError::unsupportedComputeUnits(const std::string& name) {
  return {Kind::unsupportedComputeUnits,
          "Ovalind does not support compute units " + name +
              ": the LSTMs abort on the GPU. Use .cpuOnly or .cpuAndNeuralEngine.",
          TextForm("unsupportedComputeUnits").field("", name).str()};
}

OvalindError OvalindError::inputProcessingFailed(const std::string& detail) {
  return {Kind::inputProcessingFailed, "Ovalind input processing failed: " + detail,
          TextForm("inputProcessingFailed").field("", detail).str()};
}

// Both counts enter the text form as numbers, in the same order as in the sentence: 4200 and 4000
// read "Predicted duration 4200 frames exceeds the model limit (4000)".
OvalindError OvalindError::durationOverflow(long long predicted, long long limit) {
  return {Kind::durationOverflow,
          "Predicted duration " + std::to_string(predicted) + " frames exceeds the model limit (" +
              std::to_string(limit) + "); shorten the input.",
          TextForm("durationOverflow").number("", predicted).number("", limit).str()};
}

OvalindError OvalindError::predictionFailed(const std::string& detail) {
  return {Kind::predictionFailed, "Ovalind CoreML prediction failed: " + detail,
          TextForm("predictionFailed").field("", detail).str()};
}

// This case carries no values, so its text form is the bare case name.
OvalindError OvalindError::notInitialized() {
  return {Kind::notInitialized, "Ovalind backend is not initialized; call initialize() first.", "notInitialized"};
}

}  // namespace vocastrand::tts::ovalind
