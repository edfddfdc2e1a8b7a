/*
 * Fetches files over HTTP, either streamed to disk with resume (download) or held in memory
 * (fetchData), both inside a retry loop. A disk attempt first looks at what an earlier one left,
 * asks only for the rest when it can, streams through a delegate while a watchdog thread measures
 * progress, then judges the status and validates the file. A sidecar next to the partial file
 * stores the server's validator for those bytes. The two belong together: bytes without a
 * validator are thrown away, and clearing one clears the other.
 */
#include "speech/models/FileDownloader.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/core/Clock.hpp"
#include "platform/core/DomainError.hpp"
#include "speech/models/FileSystem.hpp"
#include "speech/models/HFClient.hpp"
#include "speech/models/RetryPolicy.hpp"
#include "speech/models/TextUtilities.hpp"
#include "speech/text/Utf8.hpp"

namespace vocastrand::models::FileDownloader {
namespace {

using platform::net::HTTPResponse;

std::string lowerASCII(std::string text) {
  // The cast to unsigned char is required because tolower is undefined for negative char values,
  // which bytes above 127 can produce.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Takes the errno value as an argument because later calls may change errno. Returns a pointer so
// the delegate can store the error and streamDownload can rethrow it after the stream ends.
std::exception_ptr posixError(int error, const std::string& what, const std::filesystem::path& file) {
  return std::make_exception_ptr(platform::DomainError(platform::domains::posix, error,
                                                       what + " " + file.string() + ": " + std::strerror(error)));
}

// Parses a decimal signed 64-bit integer with an optional leading sign and nothing else.
std::optional<int64_t> parseInteger(std::string_view text) {
  if (text.empty()) return std::nullopt;
  size_t i = (text[0] == '+' || text[0] == '-') ? 1 : 0;
  if (i == text.size()) return std::nullopt;
  // Checked by hand because strtoll skips leading blanks and stops quietly at the first bad
  // character; "12a" and " 12" are refused here, as is a lone sign.
  for (size_t k = i; k < text.size(); ++k) {
    if (!std::isdigit(static_cast<unsigned char>(text[k]))) return std::nullopt;
  }
  errno = 0;
  // The copy supplies the terminating null that a string_view lacks. A number too large for the
  // type sets ERANGE and is refused rather than clamped.
  const long long value = std::strtoll(std::string(text).c_str(), nullptr, 10);
  if (errno == ERANGE) return std::nullopt;
  return value;
}

// The first byte position of "bytes <first>-<last>/<total>", if readable.
std::optional<int64_t> contentRangeStart(const std::optional<std::string>& header) {
  if (!header) return std::nullopt;
  std::string_view text = trimmed(*header);
  if (!text.starts_with("bytes ")) return std::nullopt;
  text.remove_prefix(6);
  const size_t dash = text.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  return parseInteger(trimmed(text.substr(0, dash)));
}

bool isSuccess(long status) { return status >= 200 && status <= 299; }

// The transfer of one attempt: writes the body into the partial file and watches for stalls.
class StreamingDownloadDelegate final : public platform::net::StreamHandler {
 public:
  using ResponseHook = std::function<void(const HTTPResponse&)>;

  StreamingDownloadDelegate(std::filesystem::path destination, int64_t resumeOffset, std::string path,
                            int64_t minStallBytes, double stallWindow, ByteProgressCallback onProgress,
                            ResponseHook onResponse)
      : destination_(std::move(destination)),
        resumeOffset_(resumeOffset),
        path_(std::move(path)),
        minStallBytes_(minStallBytes),
        stallWindow_(stallWindow),
        onProgress_(std::move(onProgress)),
        onResponse_(std::move(onResponse)) {}

  ~StreamingDownloadDelegate() override { closeHandle(); }

  bool didReceiveResponse(const HTTPResponse& response) override {
    if (onResponse_) onResponse_(response);
    if (!isSuccess(response.statusCode)) return true;  // body discarded; the caller judges the status

    // Number of bytes already in the file that stay valid: 0 for a full body, the resume offset
    // for a 206.
    int64_t base = 0;
    if (response.statusCode == 206) {
      // Appending is only sound when the server resumes exactly where the partial file ends.
      const auto start = contentRangeStart(response.value("Content-Range"));
      if (!start || *start != resumeOffset_) {
        std::lock_guard lock(mutex_);
        // A missing or unreadable Content-Range is recorded as -1, so the optional still signals a
        // mismatch.
        rangeMismatch_ = start.value_or(-1);
        return false;
      }
      base = resumeOffset_;
    }
    // O_TRUNC is left out because a resumed transfer must keep the earlier bytes. ftruncate then
    // cuts the file to base, so a full 200 body replaces old content from byte 0.
    const int fd = ::open(destination_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0 || ::ftruncate(fd, base) != 0 || ::lseek(fd, base, SEEK_SET) != base) {
      // Saved before close, which may overwrite errno.
      const int error = errno;
      if (fd >= 0) ::close(fd);
      std::lock_guard lock(mutex_);
      writeError_ = posixError(error, "cannot open partial file", destination_);
      return false;
    }
    // Size of the whole file, not of this response. With "bytes 500-999/1000" it is 1000; if the
    // total is "*", base 500 plus a content length of 500 gives the same. It stays -1 when neither
    // is known.
    int64_t expectedTotal = -1;
    const auto contentRange = response.value("Content-Range");
    std::optional<int64_t> total;
    if (contentRange) {
      const auto pieces = splitOn(*contentRange, '/');
      if (!pieces.empty()) total = parseInteger(pieces.back());
    }
    if (total) {
      expectedTotal = *total;
    } else if (response.expectedContentLength >= 0) {
      expectedTotal = base + response.expectedContentLength;
    }
    // The handle is published only once the file is open and positioned, so a negative handle_
    // means there is nothing to write to.
    std::lock_guard lock(mutex_);
    handle_ = fd;
    bytesWritten_ = base;
    expectedTotal_ = expectedTotal;
    return true;
  }

  bool didReceiveData(const char* data, std::size_t size) override {
    int64_t written = 0, expected = 0;
    {
      std::lock_guard lock(mutex_);
      if (handle_ < 0) return writeError_ == nullptr;  // a non-2xx body: discarded
      size_t offset = 0;
      // write may accept only part of the buffer, so the loop goes on from offset until the chunk
      // is stored; EINTR just repeats the call.
      while (offset < size) {
        const ssize_t n = ::write(handle_, data + offset, size - offset);
        if (n < 0) {
          if (errno == EINTR) continue;
          writeError_ = posixError(errno, "cannot write partial file", destination_);
          return false;
        }
        offset += static_cast<size_t>(n);
      }
      bytesWritten_ += static_cast<int64_t>(size);
      written = bytesWritten_;
      expected = expectedTotal_;
    }
    // Called with copies and without the lock, so a slow callback does not block the watchdog.
    if (onProgress_) onProgress_(written, expected);
    return true;
  }

  // One watchdog tick. Returns true when the watchdog should stop (finished or stalled).
  bool checkStall(std::stop_source& transfer) {
    int64_t delta = 0;
    {
      std::lock_guard lock(mutex_);
      // Once finish has run, a late tick must not mark a completed transfer as stalled.
      if (finished_ || stalled_) return true;
      // If the counter went from 5,000,000 at the last tick to 5,500,000 now, delta is 500,000;
      // with a minimum of 1,048,576 that is a stall.
      delta = bytesWritten_ - bytesAtWindowStart_;
      bytesAtWindowStart_ = bytesWritten_;
      if (delta >= minStallBytes_) return false;
      stalled_ = true;
    }
    logger().warning("Download of " + path_ + " stalled (<" + std::to_string(minStallBytes_) + " bytes in " +
                     std::to_string(static_cast<long long>(std::trunc(stallWindow_))) + "s); cancelling for retry.");
    // request_stop runs registered stop callbacks on this thread, so the mutex is released first.
    // stalled_ is already set by then, which lets streamDownload tell a stall from a cancellation
    // by the caller.
    transfer.request_stop();
    return true;
  }

  bool watchdogEnabled() const { return minStallBytes_ >= 1 && stallWindow_ > 0; }

  // Must run after the stream returns and before the file is validated. It closes the file and
  // tells the watchdog that the transfer is over.
  void finish() {
    std::lock_guard lock(mutex_);
    finished_ = true;
    closeHandleLocked();
  }

  bool stalled() {
    std::lock_guard lock(mutex_);
    return stalled_;
  }
  std::exception_ptr writeError() {
    std::lock_guard lock(mutex_);
    return writeError_;
  }
  std::optional<int64_t> rangeMismatch() {
    std::lock_guard lock(mutex_);
    return rangeMismatch_;
  }

 private:
  void closeHandle() {
    std::lock_guard lock(mutex_);
    closeHandleLocked();
  }
  // The caller must hold mutex_. Resetting the handle to -1 makes a second call harmless, as when
  // the destructor runs after finish.
  void closeHandleLocked() {
    if (handle_ >= 0) ::close(handle_);
    handle_ = -1;
  }

  const std::filesystem::path destination_;
  const int64_t resumeOffset_;
  const std::string path_;
  const int64_t minStallBytes_;
  const double stallWindow_;
  const ByteProgressCallback onProgress_;
  const ResponseHook onResponse_;

  // Guards all the fields below, which the transfer and the watchdog thread share. The fields
  // above are const and need no lock.
  std::mutex mutex_;
  int handle_ = -1;
  int64_t bytesWritten_ = 0;
  int64_t expectedTotal_ = -1;
  std::exception_ptr writeError_;
  bool finished_ = false;
  int64_t bytesAtWindowStart_ = 0;
  bool stalled_ = false;
  std::optional<int64_t> rangeMismatch_;
};

struct StreamOutcome {
  HTTPResponse response;
  std::optional<int64_t> rangeMismatch;  // the start the server resumed at, when it was wrong
};

// One transfer of `request` into `destination`.
StreamOutcome streamDownload(const platform::net::Request& request, const std::filesystem::path& destination,
                             int64_t resumeOffset, const std::string& path, int64_t minStallBytes, double stallWindow,
                             const std::optional<platform::net::SessionConfiguration>& configuration,
                             const ByteProgressCallback& onProgress,
                             const StreamingDownloadDelegate::ResponseHook& onResponse, std::stop_token stop) {
  if (stop.stop_requested()) throw platform::CancellationError();
  std::optional<platform::net::Session> own;
  if (configuration) own.emplace(*configuration);
  platform::net::Session& session = own ? *own : HFClient::session();

  StreamingDownloadDelegate delegate(destination, resumeOffset, path, minStallBytes, stallWindow, onProgress,
                                     onResponse);
  // A separate stop source lets the watchdog end this transfer without touching the caller's
  // token; the callback passes the caller's own stop request on to it.
  std::stop_source transfer;
  std::stop_callback forward(stop, [&transfer] { transfer.request_stop(); });
  // Declared after delegate and transfer so that it is destroyed, and thereby joined, before the
  // objects its thread refers to.
  std::jthread watchdog;
  if (delegate.watchdogEnabled()) {
    const auto window = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(stallWindow));
    watchdog = std::jthread([&delegate, &transfer, window](std::stop_token ticks) {
      while (platform::currentClock().sleepFor(window, ticks)) {
        if (delegate.checkStall(transfer)) return;
      }
    });
  }

  // Held back rather than thrown at once, because an exception from the stream may only be the
  // result of a stop whose real cause the delegate recorded.
  std::exception_ptr failure;
  HTTPResponse response;
  try {
    response = session.stream(request, delegate, transfer.get_token());
  } catch (...) {
    failure = std::current_exception();
  }
  delegate.finish();
  // After the join no tick can change the delegate, so the checks below see its final state.
  if (watchdog.joinable()) {
    watchdog.request_stop();
    watchdog.join();
  }

  // The order matters: a stall, write error or range mismatch found by the delegate explains the
  // failure better than the stream's own exception, which comes last.
  if (delegate.stalled()) throw DownloadError::stalled(path, stallWindow);
  if (auto error = delegate.writeError()) std::rethrow_exception(error);
  if (auto mismatch = delegate.rangeMismatch()) return StreamOutcome{response, mismatch};
  if (failure) std::rethrow_exception(failure);
  return StreamOutcome{std::move(response), std::nullopt};
}

// Trimming keeps stray line ends out of the If-Range header. The result can be an empty string,
// which the caller must treat as no validator.
std::optional<std::string> readValidator(const std::filesystem::path& file) {
  const auto contents = readFileIfPresent(file);
  if (!contents || !text::isValidUtf8(*contents)) return std::nullopt;
  return std::string(trimmed(*contents));
}

void removeIgnoringErrors(const std::filesystem::path& file) {
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
}

// When the response gives a wait time, the error is wrapped in a hint that carries it; otherwise
// the plain error is thrown.
[[noreturn]] void throwRateLimited(long status, const std::string& message, const HTTPResponse& response) {
  auto error = DownloadError::rateLimited(static_cast<int>(status), message);
  if (const auto wait = HFClient::retryAfter(response)) {
    throw RetryAfterHint(std::make_exception_ptr(error), *wait);
  }
  throw error;
}

std::filesystem::path downloadAttempt(int attempt, const platform::net::Request& request, const std::string& path,
                                      int64_t expectedSize, const std::filesystem::path& partial,
                                      const ByteProgressCallback& onProgress, const DownloadConfig& config,
                                      const std::optional<platform::net::SessionConfiguration>& configuration,
                                      std::stop_token stop) {
  // Checked on each attempt, so switching to offline mode also stops a download that is between
  // retries.
  if (HFClient::offlineMode()) throw DownloadError::networkDisabled("download(" + path + ")");
  const auto sidecar = validatorFile(partial);
  platform::net::Request copy = request;
  const int64_t existing = fileSize(partial);
  const auto validator = readValidator(sidecar);

  int64_t resumeOffset = 0;
  if (existing >= 1 && validator && !validator->empty()) {
    // With 1000 bytes expected, 400 on disk ask for "bytes=400-". A file of 1000 is validated and
    // returned without a request, while 1200 fails the size check, is cleared and starts again
    // from zero. An expected size below 1 means unknown, so whatever is there is resumed.
    if (expectedSize < 1 || existing < expectedSize) {
      copy.setValue("bytes=" + std::to_string(existing) + "-", "Range");
      // If-Range asks for the remainder only if the file still matches the validator. Otherwise
      // the server sends the full body with a 200, and the delegate writes it from byte 0, so two
      // versions are not joined.
      copy.setValue(*validator, "If-Range");
      logger().info("Resuming " + path + " from byte " + std::to_string(existing) + " (attempt " +
                    std::to_string(attempt) + ")");
      resumeOffset = existing;
    } else {
      try {
        validateDownloadedArtifact(partial, nullptr, path, expectedSize);
        removeIgnoringErrors(sidecar);
        return partial;
      } catch (const DownloadError&) {
        clearPartialDownload(partial);
      }
    }
  } else if (existing >= 1) {
    // Without a validator nothing shows which version these bytes came from, so they cannot be
    // extended.
    clearPartialDownload(partial);
  }

  const auto onResponse = [&sidecar](const HTTPResponse& response) {
    // A 206 continues the version the sidecar already describes, and an error response says
    // nothing about the file; only a full body changes the sidecar.
    if (response.statusCode == 206 || !isSuccess(response.statusCode)) return;
    if (const auto value = resumeValidator(response)) {
      try {
        writeFileAtomically(sidecar, *value);
      } catch (const std::exception&) {
        // Without a validator the next attempt simply starts from zero.
      }
    } else {
      // The old validator belongs to bytes that the new body replaces, so keeping it could resume
      // the wrong version.
      removeIgnoringErrors(sidecar);
    }
  };
  const auto outcome = streamDownload(copy, partial, resumeOffset, path, config.minStallBytes, config.stallWindow,
                                      configuration, onProgress, onResponse, stop);
  if (outcome.rangeMismatch) {
    // Clearing both files makes the next attempt start from zero instead of repeating the same bad
    // range.
    clearPartialDownload(partial);
    throw DownloadError::invalidArtifact(path, "server resumed at byte " + std::to_string(*outcome.rangeMismatch) +
                                                   " instead of " + std::to_string(resumeOffset));
  }
  const long status = outcome.response.statusCode;
  if (status == 429 || status == 503) {
    throwRateLimited(status, "Rate limited while downloading " + path + " (HTTP " + std::to_string(status) + ")",
                     outcome.response);
  }
  if (status == 416) {
    clearPartialDownload(partial);
    throw DownloadError::invalidArtifact(path, "server rejected resume range (416)");
  }
  // The partial file is kept here: the delegate wrote none of the error body into it, so a later
  // attempt can still resume.
  if (!isSuccess(status)) throw DownloadError::downloadFailed(path, httpStatusError(status));
  try {
    validateDownloadedArtifact(partial, &outcome.response, path, expectedSize);
  } catch (...) {
    // The bytes are complete but wrong, so resuming from them would only carry the damage forward.
    clearPartialDownload(partial);
    throw;
  }
  // The file is finished and needs no validator; it stays at the partial path, which is what the
  // caller gets.
  removeIgnoringErrors(sidecar);
  return partial;
}

}  // namespace

const AppLogger& logger() {
  static const AppLogger instance("DownloadUtils");
  return instance;
}

// The suffix is added to the full name, so "a.partial" pairs with "a.partial.etag".
std::filesystem::path validatorFile(const std::filesystem::path& partialFile) {
  return std::filesystem::path(partialFile.string() + ".etag");
}

std::exception_ptr httpStatusError(long statusCode) {
  return std::make_exception_ptr(platform::DomainError(
      platform::domains::http, statusCode,
      "The operation couldn't be completed. (HTTP error " + std::to_string(statusCode) + ".)"));
}

std::filesystem::path download(const platform::net::Request& request, const std::string& path, int64_t expectedSize,
                               const std::optional<std::filesystem::path>& partialFile,
                               const ByteProgressCallback& onProgress, int maxAttempts, double minBackoff,
                               const DownloadConfig& config,
                               const std::optional<platform::net::SessionConfiguration>& configuration,
                               std::stop_token stop) {
  // Chosen once, outside the retry loop, so that all attempts share one file and can resume it.
  // Without a given path the name is random, and a later call will not find it.
  const std::filesystem::path partial =
      partialFile ? *partialFile : std::filesystem::temp_directory_path() / (randomUUID() + ".partial");
  return RetryPolicy::withRetry(
      path, maxAttempts, minBackoff, logger(),
      [&](int attempt) {
        return downloadAttempt(attempt, request, path, expectedSize, partial, onProgress, config, configuration, stop);
      },
      stop);
}

std::string fetchData(const std::string& url, const std::string& description, int maxAttempts, double minBackoff,
                      const std::optional<platform::net::SessionConfiguration>& configuration, std::stop_token stop) {
  const std::string operation = "fetchFile(" + description + ")";
  // Fails before a request or session is built; the check inside the loop covers a change of mode
  // between attempts.
  if (HFClient::offlineMode()) throw DownloadError::networkDisabled(operation);
  const auto request = HFClient::authorizedRequest(url, 1800.0);
  std::optional<platform::net::Session> own;
  if (configuration) own.emplace(*configuration);
  platform::net::Session& session = own ? *own : HFClient::session();
  return RetryPolicy::withRetry(
      description, maxAttempts, minBackoff, logger(),
      [&](int) {
        if (HFClient::offlineMode()) throw DownloadError::networkDisabled(operation);
        auto result = session.data(request, stop);
        const long status = result.response.statusCode;
        if (status == 429 || status == 503) {
          throwRateLimited(status,
                           "Rate limited while fetching " + description + " (HTTP " + std::to_string(status) + ")",
                           result.response);
        }
        if (!isSuccess(status)) throw DownloadError::downloadFailed(description, httpStatusError(status));
        if (const auto type = result.response.value("Content-Type")) {
          const auto lower = lowerASCII(*type);
          // A substring search on the lowered value, because the header may carry parameters, as
          // in "Text/HTML; charset=utf-8".
          if (lower.find("text/html") != std::string::npos) {
            throw DownloadError::invalidArtifact(description, "server returned Content-Type: " + lower);
          }
        }
        if (result.body.empty()) throw DownloadError::invalidArtifact(description, "empty file");
        if (HFClient::looksLikeHTML(result.body)) {
          throw DownloadError::invalidArtifact(description, "response body begins with HTML markup");
        }
        // The explicit move is needed because a member of a local object is not moved implicitly
        // on return.
        return std::move(result.body);
      },
      stop);
}

// Throws invalidArtifact at the first check that fails. A null response skips only the header
// check, for a file left by an earlier attempt.
void validateDownloadedArtifact(const std::filesystem::path& file, const platform::net::HTTPResponse* response,
                                const std::string& path, int64_t expectedSize) {
  if (response != nullptr) {
    if (const auto type = response->value("Content-Type")) {
      const auto lower = lowerASCII(*type);
      if (lower.find("text/html") != std::string::npos) {
        throw DownloadError::invalidArtifact(path, "server returned Content-Type: " + lower);
      }
    }
  }
  std::error_code error;
  const auto size = std::filesystem::file_size(file, error);
  if (error || size == 0) throw DownloadError::invalidArtifact(path, "empty file");
  // Reads just the first 512 bytes, so large files are not loaded; if they cannot be read, this
  // check is skipped.
  if (const auto head = readFilePrefix(file, 512); head && HFClient::looksLikeHTML(*head)) {
    throw DownloadError::invalidArtifact(path, "response body begins with HTML markup");
  }
  if (expectedSize >= 1 && static_cast<int64_t>(size) != expectedSize) {
    throw DownloadError::invalidArtifact(path, "size mismatch (expected " + std::to_string(expectedSize) +
                                                   " bytes, got " + std::to_string(size) + ")");
  }
}

// A missing or unreadable file counts as 0 bytes, the same as an empty one, so callers see nothing
// to resume.
int64_t fileSize(const std::filesystem::path& file) {
  std::error_code error;
  const auto size = std::filesystem::file_size(file, error);
  return error ? 0 : static_cast<int64_t>(size);
}

void clearPartialDownload(const std::filesystem::path& partialFile) {
  removeIgnoringErrors(partialFile);
  removeIgnoringErrors(validatorFile(partialFile));
}

std::optional<std::string> resumeValidator(const platform::net::HTTPResponse& response) {
  // A weak ETag, marked by "W/", does not promise identical bytes and is not valid in If-Range, so
  // the modification date is used instead when there is one.
  if (const auto etag = response.value("ETag"); etag && !etag->starts_with("W/")) return etag;
  if (const auto modified = response.value("Last-Modified")) return modified;
  return std::nullopt;
}

}  // namespace vocastrand::models::FileDownloader

namespace vocastrand::models::ModelHub {

std::string fetchFile(const std::string& url, const std::string& description, int maxAttempts, double minBackoff,
                      std::stop_token stop) {
  // Passing no session configuration selects the shared HFClient session.
  return FileDownloader::fetchData(url, description, maxAttempts, minBackoff, std::nullopt, stop);
}

}  // namespace vocastrand::models::ModelHub
