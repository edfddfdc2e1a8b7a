#include "server/ErrorText.hpp"

#include "platform/core/DomainError.hpp"
#include "speech/foundation/TypedError.hpp"

namespace corvane::server {

std::string errorTextForm(const std::exception_ptr& error) {
  if (!error) return "unknown error";
  try {
    std::rethrow_exception(error);
  } catch (const vocastrand::TypedError& typed) {
    return typed.textForm();
  } catch (const platform::DomainError& platformError) {
    // As this system words it ("Could not resolve host: huggingface.co"), not in another
    // system's error domains and codes.
    return platformError.description();
  } catch (const platform::CancellationError&) {
    return "CancellationError()";
  } catch (const std::exception& other) {
    return other.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace corvane::server
