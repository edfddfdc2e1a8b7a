#pragma once
// How one error is written inside another's message.

#include <exception>
#include <string>

namespace vocastrand {

// A typed error's text form (TypedError::textForm), any other error's description.
std::string textFormOf(const std::exception& error);

}  // namespace vocastrand
