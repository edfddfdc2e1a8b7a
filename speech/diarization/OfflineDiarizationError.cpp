/*
 * Builds the errors the offline diarizer throws. Each named factory passes a kind, a fixed prefix
 * and the caller's message to one private constructor, which joins prefix and message into the
 * what() text and keeps the bare message as well. Equality and textForm() work from the kind and
 * that bare message, so the wording of a prefix can change without affecting either.
 */
#include "speech/diarization/OfflineDiarizationError.hpp"

namespace vocastrand::diarization {

// The base class is initialised before message_, so prefix + message is joined while the message
// is still whole, and the move into the member comes after.
OfflineDiarizationError::OfflineDiarizationError(Kind kind, std::string prefix, std::string message)
    : ErrorFamily(kind, prefix + message), message_(std::move(message)) {}

OfflineDiarizationError OfflineDiarizationError::modelNotLoaded(std::string message) {
  return {Kind::modelNotLoaded, "Model not loaded: ", std::move(message)};
}

OfflineDiarizationError OfflineDiarizationError::invalidConfiguration(std::string message) {
  return {Kind::invalidConfiguration, "Invalid configuration: ", std::move(message)};
}

OfflineDiarizationError OfflineDiarizationError::invalidBatchSize(std::string message) {
  return {Kind::invalidBatchSize, "Invalid batch size: ", std::move(message)};
}

OfflineDiarizationError OfflineDiarizationError::processingFailed(std::string message) {
  return {Kind::processingFailed, "Processing failed: ", std::move(message)};
}

OfflineDiarizationError OfflineDiarizationError::exportFailed(std::string message) {
  return {Kind::exportFailed, "Failed to export data: ", std::move(message)};
}

OfflineDiarizationError OfflineDiarizationError::invalidSpan(std::string message) {
  return {Kind::invalidSpan, "Invalid span: ", std::move(message)};
}

OfflineDiarizationError OfflineDiarizationError::noSpeechDetected() {
  return {Kind::noSpeechDetected, "No speech detected in audio", ""};
}

std::string OfflineDiarizationError::textForm() const {
  // Indexed by the enum's integer value, so the names must stay in the declaration order of
  // OfflineDiarizationErrorKind; a kind added to the enum needs its name at the same position.
  static constexpr const char* names[] = {"modelNotLoaded",   "invalidConfiguration", "invalidBatchSize",
                                          "processingFailed", "exportFailed",         "invalidSpan",
                                          "noSpeechDetected"};
  TextForm form(names[static_cast<int>(kind())]);
  // noSpeechDetected carries no message, so its name is written without a field.
  if (kind() != Kind::noSpeechDetected) form.field("", message_);
  return form.str();
}

}  // namespace vocastrand::diarization
