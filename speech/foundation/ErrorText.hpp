#pragma once
// How one error is written inside another's message.

#include <exception>
#include <string>

namespace vocastrand {

// A typed error's text form (TypedError::textForm), any other error's description.
std::string textFormOf(const std::exception& error);

// textFormOf the error in flight (call inside a catch block); a non-standard exception gives
// "unknown error".
std::string currentErrorText();

}  // namespace vocastrand
