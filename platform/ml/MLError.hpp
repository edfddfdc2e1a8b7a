#pragma once
// Errors of the model runtime, in the platform's error shape (domain "com.apple.CoreML", a code
// from MLModelErrorCode, a description). They are never retryable and never cancellations, so the
// model loaders treat them as a broken model.
#include <string>

#include "platform/core/DomainError.hpp"

namespace platform::ml {

inline constexpr const char* mlModelErrorDomain = "com.apple.CoreML";

enum class MLModelErrorCode : long {
  generic = 0,
  featureType = 1,  // a feature of the wrong type, data type or shape
  io = 3,           // a model folder that cannot be read or parsed
  customModel = 5,  // the program failed while running
  parameters = 7,   // a bad argument (shape, strides, backing)
};

class MLModelError : public platform::DomainError {
 public:
  MLModelError(MLModelErrorCode code, std::string description)
      : DomainError(mlModelErrorDomain, static_cast<long>(code), std::move(description)) {}
  MLModelErrorCode errorCode() const noexcept { return static_cast<MLModelErrorCode>(code()); }
};

}  // namespace platform::ml
