/*
 * Defines the values that pass between download code and its callers. A config sets the limits,
 * progress values pair a fraction with the current phase, and one error class covers the failures,
 * told apart by kind. These are plain values; the config, phase and progress types compare member
 * by member, so two reports can be tested for equality.
 */
#pragma once
// The shared vocabulary of every model download: tuning, progress, phases and failures.

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "speech/foundation/TypedError.hpp"

namespace vocastrand::models {

struct DownloadConfig {
  double timeout = 1800.0;            // seconds, per file request
  // Works together with stallWindow: the defaults need about 8.7 kB per second on average over 120
  // seconds. A value below 1 here, or a window of 0 or less, turns the stall watchdog off.
  int64_t minStallBytes = 1'048'576;  // fewer bytes than this within stallWindow is a stall
  double stallWindow = 120.0;         // seconds
  int maxConcurrentFiles = 4;         // files of one repository in flight at once

  static DownloadConfig defaultConfig() { return DownloadConfig{}; }
  bool operator==(const DownloadConfig&) const = default;
};

struct DownloadPhase {
  struct Listing {
    bool operator==(const Listing&) const = default;
  };
  struct Downloading {
    int completedFiles = 0;
    int totalFiles = 0;
    bool operator==(const Downloading&) const = default;
  };
  struct Compiling {
    std::string modelName;
    bool operator==(const Compiling&) const = default;
  };

  // Holds exactly one phase at a time, so file counts exist only while downloading and a model
  // name only while compiling. Listing comes first and is therefore what a default-constructed
  // phase holds.
  std::variant<Listing, Downloading, Compiling> value;

  static DownloadPhase listing() { return {Listing{}}; }
  static DownloadPhase downloading(int completedFiles, int totalFiles) {
    return {Downloading{completedFiles, totalFiles}};
  }
  static DownloadPhase compiling(std::string modelName) { return {Compiling{std::move(modelName)}}; }

  bool operator==(const DownloadPhase&) const = default;
};

struct DownloadProgress {
  double fractionCompleted = 0.0;  // 0.0 ... 1.0
  DownloadPhase phase;
  bool operator==(const DownloadProgress&) const = default;
};

// Progress callbacks may be called from any thread.
using ProgressHandler = std::function<void(const DownloadProgress&)>;

// Each kind has a matching factory in DownloadError and a case in its textForm; keep the three in
// step when adding one.
enum class DownloadErrorKind {
  rateLimited,
  downloadFailed,
  modelNotFound,
  htmlErrorResponse,
  invalidArtifact,
  stalled,
  networkDisabled,
  modelMissing,
  invalidResponse,
};

// Accessors may be called for any kind, but a field that the kind's factory did not set returns
// its default: 0, an empty string, a null pointer or an empty list. Check the kind before relying
// on one.
class DownloadError : public ErrorFamily<DownloadErrorKind> {
 public:
  static DownloadError rateLimited(int statusCode, std::string message);
  static DownloadError downloadFailed(std::string path, std::exception_ptr underlying);
  static DownloadError modelNotFound(std::string path);
  static DownloadError htmlErrorResponse(std::string path, std::string snippet);
  static DownloadError invalidArtifact(std::string path, std::string reason);
  static DownloadError stalled(std::string path, double window);
  static DownloadError networkDisabled(std::string operation);
  static DownloadError modelMissing(std::string repo, std::vector<std::string> missing);
  static DownloadError invalidResponse();

  int statusCode() const noexcept { return statusCode_; }
  const std::string& path() const noexcept { return path_; }
  const std::string& message() const noexcept { return message_; }
  const std::exception_ptr& underlying() const noexcept { return underlying_; }
  double window() const noexcept { return window_; }
  const std::vector<std::string>& missing() const noexcept { return missing_; }

  std::string textForm() const override;

 private:
  // Private, so errors come from the factories, which keep the kind, description and fields
  // consistent.
  DownloadError(Kind kind, std::string description) : ErrorFamily(kind, std::move(description)) {}

  int statusCode_ = 0;
  // path, snippet (htmlErrorResponse), reason (invalidArtifact), operation (networkDisabled), repo
  // (modelMissing) all live in path_/message_ as the case says.
  std::string path_;
  // Also holds the caller's text for rateLimited, without the prefix that the description adds.
  std::string message_;
  std::exception_ptr underlying_;
  double window_ = 0;
  std::vector<std::string> missing_;
};

}  // namespace vocastrand::models
