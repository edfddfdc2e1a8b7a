#pragma once
// The error a piece of code throws, for tests that look at more than its type.
#include <gtest/gtest.h>

#include <optional>

namespace testsupport {

// The `Error` that `body` throws; none (and a test failure) when it returns normally. Other
// exceptions pass through and fail the test as usual.
template <class Error, class Body>
std::optional<Error> thrownBy(Body&& body) {
  try {
    body();
  } catch (const Error& error) {
    return error;
  }
  ADD_FAILURE() << "nothing was thrown";
  return std::nullopt;
}

}  // namespace testsupport
