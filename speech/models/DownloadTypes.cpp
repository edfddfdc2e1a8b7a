/*
 * Builds each download failure in two forms: a readable description passed to the base class when
 * the error is made, and a structured text form put together on demand from the stored fields. The
 * factories fill only the fields that belong to their kind, and textForm reads back the same ones
 * under names that suit the kind. Each factory composes its description before moving its
 * arguments into the error, since a moved-from string may no longer hold its text.
 */
#include "speech/models/DownloadTypes.hpp"

#include <cmath>

#include "platform/core/DomainError.hpp"

namespace vocastrand::models {

DownloadError DownloadError::rateLimited(int statusCode, std::string message) {
  DownloadError error(Kind::rateLimited, "Hugging Face rate limit encountered: " + message);
  error.statusCode_ = statusCode;
  error.message_ = std::move(message);
  return error;
}

DownloadError DownloadError::downloadFailed(std::string path, std::exception_ptr underlying) {
  // The underlying exception is described here while the pointer is still held by the parameter;
  // it is then kept, so callers can rethrow or inspect the cause.
  DownloadError error(Kind::downloadFailed, "Failed to download " + path + ": " + platform::describe(underlying));
  error.path_ = std::move(path);
  error.underlying_ = std::move(underlying);
  return error;
}

DownloadError DownloadError::modelNotFound(std::string path) {
  DownloadError error(Kind::modelNotFound, "Model file not found: " + path);
  error.path_ = std::move(path);
  return error;
}

DownloadError DownloadError::htmlErrorResponse(std::string path, std::string snippet) {
  DownloadError error(Kind::htmlErrorResponse, "HuggingFace returned HTML instead of JSON for " + path +
                                                   " (rate limit or server issue): " + snippet);
  error.path_ = std::move(path);
  error.message_ = std::move(snippet);
  return error;
}

DownloadError DownloadError::invalidArtifact(std::string path, std::string reason) {
  DownloadError error(Kind::invalidArtifact,
                      "Downloaded artifact for " + path + " is invalid (" + reason + "); refusing to cache it.");
  error.path_ = std::move(path);
  error.message_ = std::move(reason);
  return error;
}

DownloadError DownloadError::stalled(std::string path, double window) {
  // The window shows as a whole number of seconds, the fraction dropped.
  const auto wholeSeconds = static_cast<long long>(std::trunc(window));
  // Only this text uses the shortened number: a window of 119.9 reads as "119s", while window_
  // keeps 119.9.
  DownloadError error(Kind::stalled, "Download of " + path + " stalled (no meaningful progress for " +
                                         std::to_string(wholeSeconds) + "s); cancelled for retry.");
  error.path_ = std::move(path);
  error.window_ = window;
  return error;
}

DownloadError DownloadError::networkDisabled(std::string operation) {
  DownloadError error(Kind::networkDisabled, "Vocastrand offline mode: " + operation + " blocked");
  // The operation shares path_ with the other kinds' paths; textForm labels it "operation" again.
  error.path_ = std::move(operation);
  return error;
}

DownloadError DownloadError::modelMissing(std::string repo, std::vector<std::string> missing) {
  // The separator goes before each entry but the first, so {"a", "b"} gives "a, b" and an empty
  // list gives an empty string.
  std::string joined;
  for (size_t i = 0; i < missing.size(); ++i) {
    if (i > 0) joined += ", ";
    joined += missing[i];
  }
  DownloadError error(Kind::modelMissing,
                      "Vocastrand offline mode: required models missing for " + repo + ": " + joined);
  error.path_ = std::move(repo);
  error.missing_ = std::move(missing);
  return error;
}

DownloadError DownloadError::invalidResponse() {
  return DownloadError(Kind::invalidResponse, "Received an invalid response from Hugging Face.");
}

// Switches on the kind to choose labels, because path_ and message_ mean different things per
// kind. A new kind needs a case here that matches what its factory stored.
std::string DownloadError::textForm() const {
  switch (kind()) {
    case Kind::rateLimited:
      return TextForm("rateLimited").number("statusCode", statusCode_).field("message", message_).str();
    case Kind::downloadFailed:
      return TextForm("downloadFailed").field("path", path_).field("underlying", platform::describe(underlying_)).str();
    case Kind::modelNotFound: return TextForm("modelNotFound").field("path", path_).str();
    case Kind::htmlErrorResponse:
      return TextForm("htmlErrorResponse").field("path", path_).field("snippet", message_).str();
    case Kind::invalidArtifact:
      return TextForm("invalidArtifact").field("path", path_).field("reason", message_).str();
    case Kind::stalled: return TextForm("stalled").field("path", path_).number("window", window_).str();
    case Kind::networkDisabled: return TextForm("networkDisabled").field("operation", path_).str();
    case Kind::modelMissing: {
      // The list is built by hand with each name quoted, so {"a", "b"} becomes two quoted items in
      // brackets and no entries give "[]". It goes in through raw because it is already formatted.
      std::string list = "[";
      for (size_t i = 0; i < missing_.size(); ++i) {
        if (i > 0) list += ", ";
        list += TextForm::quoted(missing_[i]);
      }
      list += "]";
      return TextForm("modelMissing").field("repo", path_).raw("missing", list).str();
    }
    case Kind::invalidResponse: return "invalidResponse";
  }
  // Reached only if the kind holds a value that matches no enumerator.
  return "unknown";
}

}  // namespace vocastrand::models
