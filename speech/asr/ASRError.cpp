/*
 * Builds the recognition errors and renders them in two ways. Each factory composes the
 * user-facing description while its arguments are still intact, passes it with the kind to the
 * private constructor, and then moves those arguments into the error's own fields. textForm()
 * later picks the case by kind and reads the same fields, so a factory must fill the ones its case
 * prints.
 */
#include "speech/asr/ASRError.hpp"

#include "platform/core/DomainError.hpp"

namespace vocastrand::asr {

namespace {

// A null pointer is allowed and reads "Unknown error". The factories and textForm() share this
// helper, so both forms word the cause alike.
std::string describeUnderlying(const std::exception_ptr& underlying) {
  return underlying ? platform::describe(underlying) : "Unknown error";
}

}  // namespace

ASRError ASRError::processingFailed(std::string message) {
  ASRError error(Kind::processingFailed, "ASR processing failed: " + message);
  // Moved only after the description above has copied the text; the other way round, the
  // description would be built from a moved-from string.
  error.message_ = std::move(message);
  return error;
}

ASRError ASRError::unsupportedPlatform(std::string message) {
  // Passed by copy, because the same text serves as the whole description and as the stored
  // message.
  ASRError error(Kind::unsupportedPlatform, message);
  error.message_ = std::move(message);
  return error;
}

ASRError ASRError::streamingConversionFailed(std::exception_ptr underlying) {
  ASRError error(Kind::streamingConversionFailed, "Streaming audio conversion failed: " + describeUnderlying(underlying));
  error.underlying_ = std::move(underlying);
  return error;
}

ASRError ASRError::fileAccessFailed(std::filesystem::path file, std::exception_ptr underlying) {
  // The path and the cause are both read here, before the two moves below empty them.
  ASRError error(Kind::fileAccessFailed,
                 "Failed to access audio file at " + file.string() + ": " + describeUnderlying(underlying));
  error.file_ = std::move(file);
  error.underlying_ = std::move(underlying);
  return error;
}

ASRError ASRError::encoderInstantiationFailed(std::string message) {
  ASRError error(Kind::encoderInstantiationFailed, "Encoder ANE program failed to instantiate: " + message);
  error.message_ = std::move(message);
  return error;
}

ASRError ASRError::notInitialized() {
  return {Kind::notInitialized, "AsrManager not initialized. Call initialize() first."};
}

ASRError ASRError::invalidAudioData() {
  return {Kind::invalidAudioData, "Invalid audio data provided. Must be at least 300ms of 16kHz audio."};
}

ASRError ASRError::modelLoadFailed() { return {Kind::modelLoadFailed, "Failed to load Parakeet CoreML models."}; }

ASRError ASRError::modelCompilationFailed() {
  return {Kind::modelCompilationFailed, "CoreML model compilation failed after recovery attempts."};
}

// Cases with a payload print it without a label, and the others are their bare name. An underlying
// error is described afresh from the stored pointer on each call.
std::string ASRError::textForm() const {
  switch (kind()) {
    case Kind::processingFailed: return TextForm("processingFailed").field("", message_).str();
    case Kind::unsupportedPlatform: return TextForm("unsupportedPlatform").field("", message_).str();
    case Kind::streamingConversionFailed:
      return TextForm("streamingConversionFailed").raw("", describeUnderlying(underlying_)).str();
    case Kind::fileAccessFailed:
      return TextForm("fileAccessFailed").field("", file_.string()).raw("", describeUnderlying(underlying_)).str();
    case Kind::encoderInstantiationFailed: return TextForm("encoderInstantiationFailed").field("", message_).str();
    case Kind::notInitialized: return "notInitialized";
    case Kind::invalidAudioData: return "invalidAudioData";
    case Kind::modelLoadFailed: return "modelLoadFailed";
    case Kind::modelCompilationFailed: return "modelCompilationFailed";
  }
  // Reached only when the kind holds a value outside the enumerators. Leaving out a default label
  // lets compilers warn when a new enumerator has no case.
  return "unknown";
}

}  // namespace vocastrand::asr
