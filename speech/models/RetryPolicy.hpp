#pragma once
// Bounded retry with exponential back-off that honours a server's Retry-After hint, and the
// classifiers that tell a retryable failure and a cancellation from everything else.

#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/core/Clock.hpp"
#include "platform/core/DomainError.hpp"
#include "speech/foundation/AppLogger.hpp"

namespace vocastrand::models {

// Thrown by a fetch in place of its real error when the server sent a usable Retry-After.
class RetryAfterHint : public std::exception {
 public:
  RetryAfterHint(std::exception_ptr underlying, double retryAfter)
      : underlying_(std::move(underlying)), retryAfter_(retryAfter), description_(platform::describe(underlying_)) {}
  const char* what() const noexcept override { return description_.c_str(); }
  const std::exception_ptr& underlying() const noexcept { return underlying_; }
  double retryAfter() const noexcept { return retryAfter_; }

 private:
  std::exception_ptr underlying_;
  double retryAfter_;
  std::string description_;
};

namespace RetryPolicy {

inline constexpr double maximumServerWait = 30.0;  // seconds; longer Retry-After hints are cut

bool isRetryable(const std::exception& error);
bool isRetryable(const std::exception_ptr& error);
bool isCancellation(const std::exception& error);
bool isCancellation(const std::exception_ptr& error);

// The wait before attempt `attempt` + 1: the larger of the exponential back-off and the capped
// server hint. `fromServer` tells whether the hint won.
struct Wait {
  double seconds;
  bool fromServer;
};
Wait waitAfterAttempt(int attempt, double minBackoff, double retryAfterHint);

// The warning logged before a wait.
std::string retryLogLine(int attempt, std::string_view label, const std::string& errorDescription, const Wait& wait);

// Runs operation(attempt) (attempt counts from 1) until it succeeds, fails for a reason that is
// not retryable, or has run maxAttempts times; then rethrows the last error, unwrapped from any
// RetryAfterHint. Waits go through the current clock and end early, with CancellationError, when
// `stop` is requested.
template <class Operation>
auto withRetry(std::string_view label, int maxAttempts, double minBackoff, const AppLogger& logger,
               Operation&& operation, std::stop_token stop = {}) -> std::invoke_result_t<Operation&, int> {
  if (maxAttempts < 1) throw std::invalid_argument("withRetry needs at least one attempt");
  for (int attempt = 1;; ++attempt) {
    std::exception_ptr working;
    double hint = 0;
    try {
      return operation(attempt);
    } catch (const RetryAfterHint& wrapped) {
      working = wrapped.underlying();
      hint = wrapped.retryAfter();
    } catch (...) {
      working = std::current_exception();
    }
    if (attempt == maxAttempts || !isRetryable(working)) std::rethrow_exception(working);

    const Wait wait = waitAfterAttempt(attempt, minBackoff, hint);
    logger.warning(retryLogLine(attempt, label, platform::describe(working), wait));
    const auto nanoseconds = std::chrono::nanoseconds(static_cast<uint64_t>(wait.seconds * 1e9));
    if (!platform::currentClock().sleepFor(nanoseconds, stop)) throw platform::CancellationError();
  }
}

}  // namespace RetryPolicy

}  // namespace vocastrand::models
