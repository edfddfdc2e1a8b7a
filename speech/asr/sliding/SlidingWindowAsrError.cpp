/*
 * Builds each error through a factory that fixes its readable description at once and then stores
 * the values the case carries. textForm() is the second rendering, worked out on demand from the
 * kind and those stored values. Both renderings accept a null wrapped error and put a fixed phrase
 * in its place.
 */
#include "speech/asr/sliding/SlidingWindowAsrError.hpp"

#include "platform/core/DomainError.hpp"
#include "speech/foundation/ErrorText.hpp"

namespace vocastrand::asr::sliding {

namespace {

// The null test comes first because there is no exception to describe behind an empty pointer.
std::string describeUnderlying(const std::exception_ptr& underlying) {
  return underlying ? platform::describe(underlying) : "Unknown error";
}

std::string textFormOfUnderlying(const std::exception_ptr& underlying) {
  if (!underlying) return "unknown error";
  // Rethrowing makes the stored exception the current one, which is where currentErrorText() takes
  // its text from. The catch takes any type, so nothing escapes from here.
  try {
    std::rethrow_exception(underlying);
  } catch (...) {
    return currentErrorText();
  }
}

}  // namespace

SlidingWindowAsrError SlidingWindowAsrError::streamAlreadyExists(AudioSource source) {
  SlidingWindowAsrError error(Kind::streamAlreadyExists,
                              "A stream already exists for source: " + std::string(caseName(source)));
  // Set only for this kind; errors of other kinds keep the default, microphone, so source() has
  // meaning only after checking kind().
  error.source_ = source;
  return error;
}

SlidingWindowAsrError SlidingWindowAsrError::audioBufferProcessingFailed(std::exception_ptr underlying) {
  SlidingWindowAsrError error(Kind::audioBufferProcessingFailed,
                              "Audio buffer processing failed: " + describeUnderlying(underlying));
  // The pointer is moved only after the description has been built from it. Moving it earlier
  // would leave a null pointer and the text "Unknown error".
  error.underlying_ = std::move(underlying);
  return error;
}

SlidingWindowAsrError SlidingWindowAsrError::audioConversionFailed(std::exception_ptr underlying) {
  SlidingWindowAsrError error(Kind::audioConversionFailed, "Audio conversion failed: " + describeUnderlying(underlying));
  error.underlying_ = std::move(underlying);
  return error;
}

SlidingWindowAsrError SlidingWindowAsrError::modelProcessingFailed(std::exception_ptr underlying) {
  SlidingWindowAsrError error(Kind::modelProcessingFailed, "Model processing failed: " + describeUnderlying(underlying));
  error.underlying_ = std::move(underlying);
  return error;
}

SlidingWindowAsrError SlidingWindowAsrError::invalidConfiguration(std::string message) {
  SlidingWindowAsrError error(Kind::invalidConfiguration, "Invalid configuration: " + message);
  // The description takes its own copy with the prefix, while message() keeps the bare text. The
  // move has to stay after that copy.
  error.message_ = std::move(message);
  return error;
}

SlidingWindowAsrError SlidingWindowAsrError::modelsNotLoaded() {
  return {Kind::modelsNotLoaded, "ASR models have not been loaded"};
}

SlidingWindowAsrError SlidingWindowAsrError::bufferOverflow() {
  return {Kind::bufferOverflow, "Audio buffer overflow occurred"};
}

// Each case reads only the member its factory filled in. A new kind needs a factory and a case
// here, or it falls through to "unknown".
std::string SlidingWindowAsrError::textForm() const {
  switch (kind()) {
    case Kind::streamAlreadyExists:
      return TextForm("streamAlreadyExists").raw("", caseName(source_)).str();
    case Kind::audioBufferProcessingFailed:
      return TextForm("audioBufferProcessingFailed").raw("", textFormOfUnderlying(underlying_)).str();
    case Kind::audioConversionFailed:
      return TextForm("audioConversionFailed").raw("", textFormOfUnderlying(underlying_)).str();
    case Kind::modelProcessingFailed:
      return TextForm("modelProcessingFailed").raw("", textFormOfUnderlying(underlying_)).str();
    case Kind::invalidConfiguration:
      return TextForm("invalidConfiguration").field("", message_).str();
    case Kind::modelsNotLoaded:
      return "modelsNotLoaded";
    case Kind::bufferOverflow:
      return "bufferOverflow";
  }
  // Reached only when the kind matches none of the cases above.
  return "unknown";
}

}  // namespace vocastrand::asr::sliding
