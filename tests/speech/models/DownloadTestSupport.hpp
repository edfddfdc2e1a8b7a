#pragma once
// Helpers for the download tests: a thread-safe recording unified log, capture of standard error,
// and a repository on the fake hub with the registry pointed at it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "speech/foundation/AppLogger.hpp"
#include "speech/models/DownloadTypes.hpp"
#include "tests/support/FakeHub.hpp"
#include "tests/support/TempDir.hpp"

namespace downloadtest {

class RecordingLog : public vocastrand::AppLogger::UnifiedLog {
 public:
  bool isEnabled(vocastrand::AppLogger::RecordType) const override { return true; }
  void write(vocastrand::AppLogger::RecordType, const std::string&, const std::string& category,
             const std::string& message) override {
    std::lock_guard lock(mutex_);
    lines_.push_back(category + ": " + message);
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  bool contains(const std::string& text) const {
    for (const auto& line : lines()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Installs a RecordingLog for the lifetime of the object.
class LogCapture {
 public:
  LogCapture() : log(std::make_shared<RecordingLog>()) {
    previous_ = vocastrand::AppLogger::setUnifiedLog(log);
    vocastrand::AppLogger::setMinimumLevel(vocastrand::AppLogger::Level::debug);
  }
  ~LogCapture() { vocastrand::AppLogger::setUnifiedLog(previous_); }
  std::shared_ptr<RecordingLog> log;

 private:
  std::shared_ptr<vocastrand::AppLogger::UnifiedLog> previous_;
};

// Sends standard error into a file while alive; text() reads what was written.
class StderrCapture {
 public:
  StderrCapture() : file_(dir_ / "stderr.txt") {
    fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  ~StderrCapture() { restore(); }
  std::string text() {
    restore();
    return testsupport::readFile(file_);
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
  }
  testsupport::TempDir dir_;
  std::filesystem::path file_;
  int saved_ = -1;
};

// Deterministic bytes of a given length (no HTML, no empty body).
inline std::string payload(size_t size, unsigned seed = 7) {
  std::string data(size, '\0');
  uint32_t state = seed * 2654435761u + 1;
  for (auto& byte : data) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<char>('a' + (state >> 24) % 26);
  }
  return data;
}

// The DownloadError `action` throws; a test failure (and a placeholder error) when it throws none.
template <class Action>
vocastrand::models::DownloadError downloadError(Action action) {
  try {
    action();
  } catch (const vocastrand::models::DownloadError& error) {
    return error;
  }
  ADD_FAILURE() << "expected a DownloadError";
  return vocastrand::models::DownloadError::invalidResponse();
}

}  // namespace downloadtest
