/*
 * Sorts the first failure into a kind before giving up the cache: the offline, cancellation and
 * retryable tests run in that order and each rethrows the original exception, so the purge is
 * reached only when none of them applies.
 */
#include "speech/models/LoadRecovery.hpp"

#include "platform/core/DomainError.hpp"
#include "speech/models/RetryPolicy.hpp"

namespace vocastrand::models {

void LoadRecovery::run(const std::function<void()>& attempt) const {
  std::exception_ptr first;
  try {
    attempt();
    return;
  } catch (...) {
    first = std::current_exception();
  }
  const std::string description = platform::describe(first);
  if (offline && offline()) {
    logger.warning("Offline mode: load failed and re-download blocked. " + description);
    std::rethrow_exception(first);
  }
  if (RetryPolicy::isCancellation(first)) {
    logger.info("Load cancelled; preserving model cache. " + description);
    std::rethrow_exception(first);
  }
  if (RetryPolicy::isRetryable(first)) {
    logger.warning("Load failed with transient network error; preserving model cache for resume. " + description);
    std::rethrow_exception(first);
  }
  logger.warning("First load failed: " + description);
  logger.info("Deleting cache and re-downloading\u2026");
  if (purge) purge();
  first = nullptr;  // never thrown after a second attempt
  if (beforeSecondAttempt) beforeSecondAttempt();
  try {
    attempt();
  } catch (...) {
    // Held in an exception_ptr so that the diagnosis can run before the error leaves.
    auto second = std::current_exception();
    // A cancelled second attempt says nothing about the files, so there is nothing to diagnose.
    if (!RetryPolicy::isCancellation(second) && diagnose) diagnose();
    std::rethrow_exception(second);
  }
}

}  // namespace vocastrand::models
