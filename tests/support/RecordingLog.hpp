#pragma once
// A unified log that keeps every record in memory, installed for the lifetime of the object,
// so that a test can read what the package logged. Console mirroring is left as configured.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "speech/foundation/AppLogger.hpp"

namespace testsupport {

class RecordingLog {
 public:
  struct Record {
    vocastrand::AppLogger::RecordType type;
    std::string subsystem;
    std::string category;
    std::string message;
  };

  RecordingLog() : sink_(std::make_shared<Sink>()) { previous_ = vocastrand::AppLogger::setUnifiedLog(sink_); }
  ~RecordingLog() { vocastrand::AppLogger::setUnifiedLog(previous_); }
  RecordingLog(const RecordingLog&) = delete;
  RecordingLog& operator=(const RecordingLog&) = delete;

  std::vector<Record> records() const {
    std::lock_guard lock(sink_->mutex);
    return sink_->records;
  }
  // The messages logged under `category`, in order.
  std::vector<std::string> messages(const std::string& category) const {
    std::vector<std::string> found;
    for (const Record& record : records()) {
      if (record.category == category) found.push_back(record.message);
    }
    return found;
  }
  // Whether a message logged under `category` contains `text`.
  bool mentions(const std::string& category, const std::string& text) const {
    for (const auto& message : messages(category)) {
      if (message.find(text) != std::string::npos) return true;
    }
    return false;
  }

 private:
  struct Sink : vocastrand::AppLogger::UnifiedLog {
    bool isEnabled(vocastrand::AppLogger::RecordType) const override { return true; }
    void write(vocastrand::AppLogger::RecordType type, const std::string& subsystem, const std::string& category,
               const std::string& message) override {
      std::lock_guard lock(mutex);
      records.push_back({type, subsystem, category, message});
    }
    mutable std::mutex mutex;
    std::vector<Record> records;
  };

  std::shared_ptr<Sink> sink_;
  std::shared_ptr<vocastrand::AppLogger::UnifiedLog> previous_;
};

// Sets the loggers' minimum level for the object's lifetime (debug lines are dropped by default),
// then restores the previous one.
class ScopedLogLevel {
 public:
  explicit ScopedLogLevel(vocastrand::AppLogger::Level level) : previous_(vocastrand::AppLogger::minimumLevel()) {
    vocastrand::AppLogger::setMinimumLevel(level);
  }
  ~ScopedLogLevel() { vocastrand::AppLogger::setMinimumLevel(previous_); }
  ScopedLogLevel(const ScopedLogLevel&) = delete;
  ScopedLogLevel& operator=(const ScopedLogLevel&) = delete;

 private:
  vocastrand::AppLogger::Level previous_;
};

}  // namespace testsupport
