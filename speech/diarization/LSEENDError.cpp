/*
 * Builds LS-EEND failures from a kind and two texts: the description passed to ErrorFamily and the
 * payload kept for message(). The private constructor leaves the factories as the way to make one,
 * and they give both texts the same string except where there is no payload. textForm() puts the
 * case name and payload back together.
 */
#include "speech/diarization/LSEENDError.hpp"

#include <utility>

#include "speech/diarization/Diarizer.hpp"

namespace vocastrand::diarization {

namespace {
const char* caseName(LSEENDErrorKind kind) {
  switch (kind) {
    case LSEENDErrorKind::initializationFailed: return "initializationFailed";
    case LSEENDErrorKind::inferenceFailed: return "inferenceFailed";
    case LSEENDErrorKind::invalidInputSize: return "invalidInputSize";
    case LSEENDErrorKind::notInitialized: return "notInitialized";
    case LSEENDErrorKind::sessionFinalized: return "sessionFinalized";
  }
  // Reached only if kind holds a value outside the enumerators, since the switch returns for each
  // of them.
  return "notInitialized";
}
}  // namespace

LSEENDError::LSEENDError(Kind kind, std::string description, std::string message)
    : ErrorFamily(kind, std::move(description)), message_(std::move(message)) {}

LSEENDError LSEENDError::initializationFailed(std::string message) {
  return {Kind::initializationFailed, message, message};
}
LSEENDError LSEENDError::inferenceFailed(std::string message) { return {Kind::inferenceFailed, message, message}; }
LSEENDError LSEENDError::invalidInputSize(std::string message) { return {Kind::invalidInputSize, message, message}; }
// Shares the invalidInputSize kind, so code that tests kind() can't tell a mismatch from other
// size errors.
LSEENDError LSEENDError::inputSizeMismatch(std::int64_t given, std::int64_t expected) {
  return invalidInputSize("Input size mismatch: new=" + std::to_string(given) + " expected=" + std::to_string(expected));
}
LSEENDError LSEENDError::notInitialized() { return {Kind::notInitialized, "LSEENDError.notInitialized", ""}; }
LSEENDError LSEENDError::sessionFinalized() {
  const std::string text(audioAfterFinalizeSessionText);
  return {Kind::sessionFinalized, text, text};
}

std::string LSEENDError::textForm() const {
  TextForm form(caseName(kind()));
  // Without a payload the form gets no field, rather than an empty one.
  if (kind() != Kind::notInitialized) form.field("", message_);
  return form.str();
}

}  // namespace vocastrand::diarization
