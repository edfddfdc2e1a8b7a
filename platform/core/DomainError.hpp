#pragma once
// A platform error object: a domain, a numeric code, a description and an optional underlying
// error. Network failures, HTTP statuses and cancellations are reported in this shape so that
// classifiers can look at domain and code and walk the chain of underlying errors.

#include <exception>
#include <string>

namespace platform {

namespace domains {
inline constexpr const char* url = "NSURLErrorDomain";
inline constexpr const char* cocoa = "NSCocoaErrorDomain";
inline constexpr const char* http = "HTTP";
inline constexpr const char* posix = "NSPOSIXErrorDomain";
}  // namespace domains

// The URL-loading error codes the download layer distinguishes.
enum class URLErrorCode : long {
  unknown = -1,
  cancelled = -999,
  badURL = -1000,
  timedOut = -1001,
  unsupportedURL = -1002,
  cannotFindHost = -1003,
  cannotConnectToHost = -1004,
  networkConnectionLost = -1005,
  dnsLookupFailed = -1006,
  httpTooManyRedirects = -1007,
  resourceUnavailable = -1008,
  notConnectedToInternet = -1009,
  badServerResponse = -1011,
  zeroByteResource = -1014,
  cannotDecodeRawData = -1015,
  cannotParseResponse = -1017,
  fileDoesNotExist = -1100,
  dataLengthExceedsMaximum = -1103,
  secureConnectionFailed = -1200,
  serverCertificateUntrusted = -1202,
  cannotCreateFile = -3000,
  cannotWriteToFile = -3003,
};

class DomainError : public std::exception {
 public:
  DomainError(std::string domain, long code, std::string description,
              std::exception_ptr underlying = nullptr);

  const char* what() const noexcept override { return description_.c_str(); }
  const std::string& domain() const noexcept { return domain_; }
  long code() const noexcept { return code_; }
  const std::string& description() const noexcept { return description_; }
  // The error this one wraps, if any (the chain a classifier walks).
  const std::exception_ptr& underlying() const noexcept { return underlying_; }

 private:
  std::string domain_;
  long code_;
  std::string description_;
  std::exception_ptr underlying_;
};

// A URL-loading error (domain NSURLErrorDomain).
class URLError : public DomainError {
 public:
  URLError(URLErrorCode code, std::string description, std::exception_ptr underlying = nullptr);
  URLErrorCode urlCode() const noexcept { return static_cast<URLErrorCode>(code()); }
};

// The task runtime's cancellation error: thrown by an operation whose stop token was triggered.
class CancellationError : public std::exception {
 public:
  const char* what() const noexcept override { return "The operation was cancelled."; }
};

// Throws CancellationError when `requested` is true; a one-line check for loops.
inline void throwIfCancelled(bool requested) {
  if (requested) throw CancellationError();
}

// The description a person reads for any error in flight: what() for std::exception, a fixed
// text otherwise.
std::string describe(const std::exception_ptr& error);

}  // namespace platform
