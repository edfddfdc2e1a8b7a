/*
 * Sends each log record to a replaceable sink, syslog by default, and copies warnings and worse to
 * standard error. The process-wide level, mirror flag and sink sit in one structure behind one
 * mutex. A log call copies what it needs from there and writes with the mutex released, so a slow
 * sink does not block threads that change or read the settings. The default subsystem is stored
 * apart from that structure and is read when a logger is built.
 */
#include "speech/foundation/AppLogger.hpp"

#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <system_error>

namespace vocastrand {
namespace {

class SyslogUnifiedLog final : public AppLogger::UnifiedLog {
 public:
  bool isEnabled(AppLogger::RecordType type) const override {
    const int mask = setlogmask(0);  // reading the mask leaves it unchanged
    return (mask & LOG_MASK(priority(type))) != 0;
  }

  void write(AppLogger::RecordType type, const std::string& subsystem, const std::string& category,
             const std::string& message) override {
    ::syslog(LOG_USER | priority(type), "[%s:%s] %s", subsystem.c_str(), category.c_str(), message.c_str());
  }

 private:
  static int priority(AppLogger::RecordType type) {
    switch (type) {
      case AppLogger::RecordType::debug: return LOG_DEBUG;
      case AppLogger::RecordType::info: return LOG_INFO;
      case AppLogger::RecordType::defaultType: return LOG_NOTICE;
      case AppLogger::RecordType::error: return LOG_ERR;
      case AppLogger::RecordType::fault: return LOG_CRIT;
    }
    return LOG_NOTICE;
  }
};

struct SharedState {
  std::mutex lock;
  AppLogger::Configuration configuration;
  std::shared_ptr<AppLogger::UnifiedLog> unifiedLog = std::make_shared<SyslogUnifiedLog>();
};

SharedState& shared() {
  static SharedState* state = new SharedState();  // lives for the whole process
  return *state;
}

// Not covered by the shared lock, so it has to be set before other threads start to build loggers.
std::string& defaultSubsystemStorage() {
  static std::string subsystem = "com.orvantide";
  return subsystem;
}

std::string formattedNow() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  // The remainder keeps only the part within the current second: 1234567 ms since the epoch gives
  // 567.
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
  localtime_r(&seconds, &local);
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<int>(millis));
  return buffer;
}

// Writes all of `text` to standard error; returns the errno of a failed write, or 0.
int writeToStandardError(std::string_view text) {
  // One write may take only part of the text: if 60 of 100 bytes go out, the next pass sends the
  // other 40.
  while (!text.empty()) {
    const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    text.remove_prefix(static_cast<size_t>(written));
  }
  return 0;
}

}  // namespace

std::optional<AppLogger::Level> AppLogger::levelFromRaw(int raw) {
  if (raw < 0 || raw > 5) return std::nullopt;
  return static_cast<Level>(raw);
}

std::string_view AppLogger::consoleName(Level level) {
  switch (level) {
    case Level::debug: return "DEBUG";
    case Level::info: return "INFO";
    case Level::notice: return "NOTICE";
    case Level::warning: return "WARN";
    case Level::error: return "ERROR";
    case Level::fault: return "FAULT";
  }
  return "";
}

AppLogger::RecordType AppLogger::recordType(Level level) {
  switch (level) {
    case Level::debug: return RecordType::debug;
    case Level::info: return RecordType::info;
    case Level::notice: return RecordType::defaultType;
    // RecordType has no warning of its own, so a warning takes the error type and reaches syslog
    // as LOG_ERR.
    case Level::warning:
    case Level::error: return RecordType::error;
    case Level::fault: return RecordType::fault;
  }
  return RecordType::defaultType;
}

std::shared_ptr<AppLogger::UnifiedLog> AppLogger::setUnifiedLog(std::shared_ptr<UnifiedLog> log) {
  if (!log) log = std::make_shared<SyslogUnifiedLog>();
  // The swap leaves the former sink in `log`, which hands it to the caller. A log call that copied
  // the pointer earlier may still write to the former sink after this returns.
  std::lock_guard guard(shared().lock);
  std::swap(shared().unifiedLog, log);
  return log;
}

AppLogger::AppLogger(std::string category) : AppLogger(defaultSubsystem(), std::move(category)) {}

AppLogger::AppLogger(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

AppLogger::Level AppLogger::minimumLevel() {
  std::lock_guard guard(shared().lock);
  return shared().configuration.minimumLevel;
}

void AppLogger::setMinimumLevel(Level level) {
  std::lock_guard guard(shared().lock);
  shared().configuration.minimumLevel = level;
}

bool AppLogger::mirrorsToConsole() {
  std::lock_guard guard(shared().lock);
  return shared().configuration.mirrorsToConsole;
}

void AppLogger::setMirrorsToConsole(bool mirrors) {
  std::lock_guard guard(shared().lock);
  shared().configuration.mirrorsToConsole = mirrors;
}

std::string AppLogger::defaultSubsystem() { return defaultSubsystemStorage(); }

void AppLogger::setDefaultSubsystem(std::string subsystem) { defaultSubsystemStorage() = std::move(subsystem); }

std::string AppLogger::consoleLine(Level level, std::string_view category, std::string_view message) {
  std::string line;
  // With the longest level name, NOTICE, the fixed parts come to 39 characters, so the line is
  // built without a second allocation.
  line.reserve(40 + category.size() + message.size());
  line += '[';
  line += formattedNow();
  line += "] [";
  line += consoleName(level);
  line += "] [Vocastrand.";
  line += category;
  line += "] ";
  line += message;
  line += '\n';
  return line;
}

void AppLogger::log(Level level, const std::string& message) const {
  Configuration configuration;
  std::shared_ptr<UnifiedLog> unifiedLog;
  {
    // The shared pointer copy keeps the sink alive through the write even if setUnifiedLog
    // replaces it meanwhile. Below the minimum level it stays null, and the return after this
    // block keeps that null from being used.
    std::lock_guard guard(shared().lock);
    configuration = shared().configuration;
    if (level >= configuration.minimumLevel) unifiedLog = shared().unifiedLog;
  }
  if (level < configuration.minimumLevel) return;

  const RecordType type = recordType(level);
  // A sink that turns this type down skips only its own record; the console mirror below does not
  // ask it.
  if (unifiedLog->isEnabled(type)) unifiedLog->write(type, subsystem_, category_, message);

  if (configuration.mirrorsToConsole && level > Level::notice) {
    if (const int failure = writeToStandardError(consoleLine(level, category_, message)); failure != 0) {
      // Standard error has just failed, so the report goes to standard output.
      std::printf("Failed to write to stderr: %s\n", std::generic_category().message(failure).c_str());
    }
  }
}

// Ignores the minimum level and the mirror flag. The lock is held until the whole line is out,
// because a line may take several writes; it keeps apart only threads that share this object.
void LogConsole::write(AppLogger::Level level, std::string_view category, std::string_view message) {
  std::lock_guard guard(mutex_);
  if (const int failure = writeToStandardError(AppLogger::consoleLine(level, category, message)); failure != 0) {
    std::printf("Fatal: Failed to write to standard error. Underlying error: %s\n",
                std::generic_category().message(failure).c_str());
  }
}

}  // namespace vocastrand
