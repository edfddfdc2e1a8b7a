/*
 * Builds the Sortformer failures. Factories that take a message join a fixed prefix to it for the
 * description handed to ErrorFamily and keep the bare text in message_; the other two pass a fixed
 * description and an empty message. textForm() maps the kind back to its case name and adds the
 * bare text where the case carries one.
 */
#include "speech/diarization/SortformerError.hpp"

#include <utility>

namespace vocastrand::diarization {

namespace {
const char* caseName(SortformerErrorKind kind) {
  switch (kind) {
    case SortformerErrorKind::modelLoadFailed: return "modelLoadFailed";
    case SortformerErrorKind::preprocessorFailed: return "preprocessorFailed";
    case SortformerErrorKind::inferenceFailed: return "inferenceFailed";
    case SortformerErrorKind::invalidState: return "invalidState";
    case SortformerErrorKind::configurationError: return "configurationError";
    case SortformerErrorKind::insufficientChunkLength: return "insufficientChunkLength";
    case SortformerErrorKind::insufficientPredsLength: return "insufficientPredsLength";
    case SortformerErrorKind::notInitialized: return "notInitialized";
    case SortformerErrorKind::invalidAudioData: return "invalidAudioData";
  }
  // Reached only when kind holds a value outside the enumerators, since each of them returns
  // above.
  return "notInitialized";
}
}  // namespace

// Must stay non-explicit: the factories return braced lists, which an explicit constructor would
// reject.
SortformerError::SortformerError(Kind kind, std::string description, std::string message)
    : ErrorFamily(kind, std::move(description)), message_(std::move(message)) {}

// For the message "no file" the description is "Failed to load Sortformer model: no file", while
// message() gives just "no file".
SortformerError SortformerError::modelLoadFailed(std::string message) {
  return {Kind::modelLoadFailed, "Failed to load Sortformer model: " + message, message};
}
SortformerError SortformerError::preprocessorFailed(std::string message) {
  return {Kind::preprocessorFailed, "Preprocessor failed: " + message, message};
}
SortformerError SortformerError::inferenceFailed(std::string message) {
  return {Kind::inferenceFailed, "Inference failed: " + message, message};
}
SortformerError SortformerError::invalidState(std::string message) {
  return {Kind::invalidState, "Invalid state: " + message, message};
}
SortformerError SortformerError::configurationError(std::string message) {
  return {Kind::configurationError, "Configuration error: " + message, message};
}
SortformerError SortformerError::insufficientChunkLength(std::string message) {
  return {Kind::insufficientChunkLength, "Insufficient chunk length: " + message, message};
}
SortformerError SortformerError::insufficientPredsLength(std::string message) {
  return {Kind::insufficientPredsLength, "Insufficient preds length: " + message, message};
}
SortformerError SortformerError::notInitialized() {
  return {Kind::notInitialized, "Sortformer diarizer not initialized. Call initialize() first.", ""};
}
SortformerError SortformerError::invalidAudioData() {
  return {Kind::invalidAudioData, "Invalid audio data provided.", ""};
}

// The two fixed-text kinds yield their name alone; for the others the field is added even when the
// message is empty.
std::string SortformerError::textForm() const {
  TextForm form(caseName(kind()));
  if (kind() != Kind::notInitialized && kind() != Kind::invalidAudioData) form.field("", message_);
  return form.str();
}

}  // namespace vocastrand::diarization
