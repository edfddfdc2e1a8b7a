#pragma once
// The text form the server prints for an error (after "rivaru: " on standard error, or as a 500
// body): for the package's error types the case name with its values, e.g.
// modelNotLoaded("vocab.json"); for platform error objects their description; for anything else
// its message.

#include <exception>
#include <string>

namespace corvane::server {

std::string errorTextForm(const std::exception_ptr& error);

}  // namespace corvane::server
