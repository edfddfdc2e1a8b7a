#pragma once
// Moves one remote file onto disk, or one small remote resource into memory, robustly.
//
// download() streams the body into a partial file P beside its destination (never into memory),
// keeps the server's resume validator (strong ETag, else Last-Modified) in P + ".etag", resumes an
// interrupted transfer with "Range" and "If-Range", restarts from byte 0 when the server answers
// 200, 416, or a 206 whose Content-Range does not start where P ends, cancels a transfer that
// delivers fewer than DownloadConfig::minStallBytes within DownloadConfig::stallWindow (measured
// on the current platform::Clock), and validates the finished file (no HTML content type, not
// empty, no HTML body, exact size). Every attempt runs inside RetryPolicy::withRetry.
// download() returns P itself; the caller moves it into place.
//
// Cancellation: a stop requested before the transfer starts throws platform::CancellationError;
// during the transfer it ends it with platform::URLError cancelled. Neither is retried; P and its
// validator stay for a later resume, and nothing is ever written at the caller's destination.
//
// Progress callbacks run on the thread that calls download(). Concurrent downloads may run on
// any threads; two downloads must not share one partial file (callers serialise per destination).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

#include "platform/net/Session.hpp"
#include "speech/foundation/AppLogger.hpp"
#include "speech/models/DownloadTypes.hpp"
#include "speech/models/ProgressReporter.hpp"

namespace vocastrand::models::FileDownloader {

// The download layer's logger (category "DownloadUtils").
const AppLogger& logger();

// Downloads `request` (URL, idle time-out and authorization set by the caller) and returns the
// location of the finished, validated file: `partialFile`, or a fresh temporary
// "<uuid>.partial" when none is given. `path` names the file in messages and is the retry label.
// `expectedSize` < 1 means no size is expected. Only config.minStallBytes and config.stallWindow
// are used. `configuration`, when given, builds a session of its own for each transfer; otherwise
// the hub's shared session is used.
std::filesystem::path download(const platform::net::Request& request, const std::string& path, int64_t expectedSize,
                               const std::optional<std::filesystem::path>& partialFile,
                               const ByteProgressCallback& onProgress, int maxAttempts, double minBackoff,
                               const DownloadConfig& config = DownloadConfig::defaultConfig(),
                               const std::optional<platform::net::SessionConfiguration>& configuration = std::nullopt,
                               std::stop_token stop = {});

// Fetches `url` into memory with retries (authorised, idle time-out 1800 s) and returns the body.
// Fails on 429/503 (rateLimited, with the server's Retry-After), other non-2xx statuses
// (downloadFailed with an "HTTP" error), an HTML content type, an empty body or a body that
// begins with HTML markup (invalidArtifact).
std::string fetchData(const std::string& url, const std::string& description, int maxAttempts, double minBackoff,
                      const std::optional<platform::net::SessionConfiguration>& configuration = std::nullopt,
                      std::stop_token stop = {});

// Throws DownloadError::invalidArtifact when the file at `file` is not an acceptable download of
// `path`: HTML content type in `response`, empty, HTML body, or a size other than `expectedSize`
// (when that is at least 1).
void validateDownloadedArtifact(const std::filesystem::path& file, const platform::net::HTTPResponse* response,
                                const std::string& path, int64_t expectedSize);

// The size of the file, 0 when it is missing or unreadable.
int64_t fileSize(const std::filesystem::path& file);

// Removes the partial file and its ".etag" companion; failures are ignored.
void clearPartialDownload(const std::filesystem::path& partialFile);

// The strong "ETag" (a weak "W/" one is never used), else "Last-Modified", exactly as sent.
std::optional<std::string> resumeValidator(const platform::net::HTTPResponse& response);

// The companion file that holds the resume validator of `partialFile`.
std::filesystem::path validatorFile(const std::filesystem::path& partialFile);

// The error object carried by DownloadError::downloadFailed for an HTTP status (domain "HTTP").
std::exception_ptr httpStatusError(long statusCode);

}  // namespace vocastrand::models::FileDownloader
