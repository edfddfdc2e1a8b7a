/*
 * Turns an exception into text, using the case form for a TypedError and what() for other standard
 * exceptions.
 */
#include "speech/foundation/TypedError.hpp"

#include "speech/foundation/ErrorText.hpp"
#include "speech/foundation/NumberText.hpp"

namespace vocastrand {

std::string textFormOf(const std::exception& error) {
  if (const auto* typed = dynamic_cast<const TypedError*>(&error)) return typed->textForm();
  return error.what();
}

std::string currentErrorText() {
  try {
    // Rethrows the exception being handled, so call this only while one is; otherwise the bare
    // throw terminates the process.
    throw;
  } catch (const std::exception& error) {
    return textFormOf(error);
  } catch (...) {
    return "unknown error";
  }
}

std::string TextForm::formatNumber(double value) { return numberText(value); }
std::string TextForm::formatNumber(float value) { return numberText(value); }

}  // namespace vocastrand
