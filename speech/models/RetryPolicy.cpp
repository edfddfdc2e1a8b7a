#include "speech/models/RetryPolicy.hpp"

#include <algorithm>
#include <unordered_set>

#include "speech/foundation/NumberText.hpp"
#include "speech/models/DownloadTypes.hpp"

namespace vocastrand::models::RetryPolicy {
namespace {

// A host the resolver could not find is not asked for again: the system's resolver has already
// retried (the attempts of resolv.conf), and on a machine without a network every further attempt
// fails the same way, so retrying only keeps the caller waiting (a voice that cannot be had
// answered after 7 s of backoff instead of at once).
bool isRetryableURLCode(long code) {
  using C = platform::URLErrorCode;
  switch (static_cast<C>(code)) {
    case C::timedOut:
    case C::cannotConnectToHost:
    case C::networkConnectionLost:
    case C::dnsLookupFailed:
    case C::resourceUnavailable:
    case C::notConnectedToInternet:
    case C::secureConnectionFailed: return true;
    default: return false;
  }
}

const std::exception* caughtObject(const std::exception_ptr& error) {
  if (!error) return nullptr;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return &e;  // the exception object lives as long as `error` holds it
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

bool isRetryable(const std::exception& error) {
  if (const auto* domainError = dynamic_cast<const platform::DomainError*>(&error)) {
    return domainError->domain() == platform::domains::url && isRetryableURLCode(domainError->code());
  }
  if (const auto* download = dynamic_cast<const DownloadError*>(&error)) {
    switch (download->kind()) {
      case DownloadErrorKind::rateLimited:
      case DownloadErrorKind::stalled:
      case DownloadErrorKind::invalidArtifact: return true;
      case DownloadErrorKind::downloadFailed: {
        const auto* underlying = dynamic_cast<const platform::DomainError*>(caughtObject(download->underlying()));
        return underlying != nullptr && underlying->domain() == platform::domains::http && underlying->code() >= 500 &&
               underlying->code() <= 599;
      }
      default: return false;
    }
  }
  return false;
}

bool isRetryable(const std::exception_ptr& error) {
  const std::exception* object = caughtObject(error);
  return object != nullptr && isRetryable(*object);
}

bool isCancellation(const std::exception& error) {
  if (dynamic_cast<const platform::CancellationError*>(&error) != nullptr) return true;
  std::unordered_set<const std::exception*> visited;
  const std::exception* current = &error;
  while (current != nullptr && visited.insert(current).second) {
    const auto* domainError = dynamic_cast<const platform::DomainError*>(current);
    if (domainError == nullptr) return false;
    if (domainError->domain() == platform::domains::url && domainError->code() == -999) return true;
    if (domainError->domain() == platform::domains::cocoa && domainError->code() == 3072) return true;
    current = caughtObject(domainError->underlying());
  }
  return false;
}

bool isCancellation(const std::exception_ptr& error) {
  const std::exception* object = caughtObject(error);
  return object != nullptr && isCancellation(*object);
}

Wait waitAfterAttempt(int attempt, double minBackoff, double retryAfterHint) {
  const double backoff = minBackoff * std::pow(2.0, attempt - 1);
  const double capped = std::min(retryAfterHint, maximumServerWait);
  return backoff <= capped ? Wait{capped, backoff < capped} : Wait{backoff, false};
}

std::string retryLogLine(int attempt, std::string_view label, const std::string& errorDescription, const Wait& wait) {
  std::string line = "Download attempt " + std::to_string(attempt) + " for ";
  line += label;
  line += " failed: " + errorDescription + ". Retrying in " + fixedDecimals(wait.seconds, 1) + "s";
  if (wait.fromServer) line += " (server Retry-After)";
  line += ".";
  return line;
}

}  // namespace vocastrand::models::RetryPolicy
