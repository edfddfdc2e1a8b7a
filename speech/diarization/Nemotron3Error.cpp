/*
 * Builds the three kinds of diarizer error. Each factory passes its message on twice, once behind
 * a fixed prefix as the description and once bare, and textForm() prints the bare one with the
 * name of the kind.
 */
#include "speech/diarization/Nemotron3Error.hpp"

#include <utility>

namespace vocastrand::diarization {

Nemotron3Error::Nemotron3Error(Kind kind, std::string description, std::string message)
    : ErrorFamily(kind, std::move(description)), message_(std::move(message)) {}

Nemotron3Error Nemotron3Error::modelLoadFailed(std::string message) {
  return {Kind::modelLoadFailed, "Failed to load Nemotron 3 diarization model: " + message, message};
}
Nemotron3Error Nemotron3Error::inferenceFailed(std::string message) {
  return {Kind::inferenceFailed, "Nemotron 3 diarization inference failed: " + message, message};
}
Nemotron3Error Nemotron3Error::invalidState(std::string message) {
  return {Kind::invalidState, "Invalid Nemotron 3 diarization state: " + message, message};
}

std::string Nemotron3Error::textForm() const {
  // The last arm takes whatever the first two do not, so a new kind would print as invalidState
  // until it gets its own arm.
  const char* name = kind() == Kind::modelLoadFailed   ? "modelLoadFailed"
                     : kind() == Kind::inferenceFailed ? "inferenceFailed"
                                                       : "invalidState";
  return TextForm(name).field("", message_).str();
}

}  // namespace vocastrand::diarization
