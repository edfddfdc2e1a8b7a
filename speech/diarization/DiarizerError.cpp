/*
 * Makes the chunked diarizer's errors through one private constructor, with each factory fixing
 * the kind and its user-facing text. The description goes to the base class, while the bare
 * message stays here for message(), equality and textForm(). A new kind needs an enum entry, a
 * factory and a name in the table.
 */
#include "speech/diarization/DiarizerError.hpp"

namespace vocastrand::diarization {

DiarizerError::DiarizerError(Kind kind, std::string description, std::string message)
    : ErrorFamily(kind, std::move(description)), message_(std::move(message)) {}

DiarizerError DiarizerError::processingFailed(std::string message) {
  // Both uses copy message, so the prefix stays out of what message() returns.
  return {Kind::processingFailed, "Processing failed: " + message, message};
}
DiarizerError DiarizerError::notInitialized() {
  return {Kind::notInitialized, "Diarization system not initialized. Call initialize() first.", ""};
}
DiarizerError DiarizerError::modelDownloadFailed() {
  return {Kind::modelDownloadFailed, "Failed to download required models.", ""};
}
DiarizerError DiarizerError::modelCompilationFailed() {
  return {Kind::modelCompilationFailed, "Failed to compile CoreML models.", ""};
}
DiarizerError DiarizerError::embeddingExtractionFailed() {
  return {Kind::embeddingExtractionFailed, "Failed to extract speaker embedding from audio.", ""};
}
DiarizerError DiarizerError::invalidAudioData() { return {Kind::invalidAudioData, "Invalid audio data provided.", ""}; }
DiarizerError DiarizerError::memoryAllocationFailed() {
  return {Kind::memoryAllocationFailed, "Failed to allocate ANE-aligned memory.", ""};
}
DiarizerError DiarizerError::invalidArrayBounds() {
  return {Kind::invalidArrayBounds, "Array bounds exceeded for zero-copy view.", ""};
}

std::string DiarizerError::textForm() const {
  // Indexed by the enum's numeric value, so the entries must follow the order of
  // DiarizerErrorKind.
  static constexpr const char* names[] = {"processingFailed",          "notInitialized",   "modelDownloadFailed",
                                          "modelCompilationFailed",    "embeddingExtractionFailed",
                                          "invalidAudioData",          "memoryAllocationFailed",
                                          "invalidArrayBounds"};
  TextForm form(names[static_cast<int>(kind())]);
  // Decided by kind, not by text, so an empty processingFailed message still gets its field.
  if (kind() == Kind::processingFailed) form.field("", message_);
  return form.str();
}

}  // namespace vocastrand::diarization
