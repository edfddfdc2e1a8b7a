/*
 * Builds the enhancer's errors through named factories and turns them into text. The factories
 * pass the full sentence to the base class and keep the raw parts in members, from which
 * textForm() writes the case name and its values.
 */
#include "speech/aux/LocalVqeTypes.hpp"

namespace vocastrand::aux {

LocalVqeError LocalVqeError::modelLoadingFailed(std::string message) {
  LocalVqeError error(Kind::modelLoadingFailed, "Failed to load LocalVQE model: " + message);
  // The description was built from a copy, so the text can be moved now; for "no file", message()
  // gives just "no file", without the prefix.
  error.message_ = std::move(message);
  return error;
}

LocalVqeError LocalVqeError::lengthMismatch(std::int64_t mic, std::int64_t reference) {
  LocalVqeError error(Kind::lengthMismatch, "LocalVQE mic (" + std::to_string(mic) + ") and reference (" +
                                                std::to_string(reference) + ") sample counts differ");
  error.mic_ = mic;
  error.reference_ = reference;
  return error;
}

LocalVqeError LocalVqeError::modelProcessingFailed(std::string message) {
  LocalVqeError error(Kind::modelProcessingFailed, "LocalVQE processing failed: " + message);
  error.message_ = std::move(message);
  return error;
}

LocalVqeError LocalVqeError::notInitialized() { return LocalVqeError(Kind::notInitialized, "LocalVQE not initialized"); }

std::string LocalVqeError::textForm() const {
  switch (kind()) {
    case Kind::modelLoadingFailed:
      return TextForm("modelLoadingFailed").field("", message_).str();
    case Kind::lengthMismatch:
      return TextForm("lengthMismatch").number("mic", mic_).number("reference", reference_).str();
    case Kind::modelProcessingFailed:
      return TextForm("modelProcessingFailed").field("", message_).str();
    case Kind::notInitialized:
      return "notInitialized";
  }
  // Reached only if kind() holds a value outside the enumerators.
  return "unknown";
}

}  // namespace vocastrand::aux
