/*
 * Builds the error objects and turns a caught error of any type into text. Only the outermost
 * error's text is given; the underlying chain is not walked.
 */
#include "platform/core/DomainError.hpp"

#include <utility>

namespace platform {

DomainError::DomainError(std::string domain, long code, std::string description, std::exception_ptr underlying)
    : domain_(std::move(domain)), code_(code), description_(std::move(description)), underlying_(std::move(underlying)) {}

URLError::URLError(URLErrorCode code, std::string description, std::exception_ptr underlying)
    : DomainError(domains::url, static_cast<long>(code), std::move(description), std::move(underlying)) {}

std::string describe(const std::exception_ptr& error) {
  if (!error) return "unknown error";
  try {
    // An exception_ptr cannot be looked into directly, so it is rethrown and sorted by the
    // handlers.
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace platform
