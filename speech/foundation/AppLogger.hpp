#pragma once
// The speech package's one logging facade. Every record goes to the unified log (syslog here)
// under a subsystem and a category; warnings and worse are also mirrored, synchronously on the
// calling thread, to standard error as one line:
//   [HH:mm:ss.SSS] [WARN] [Vocastrand.<category>] <message>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vocastrand {

class AppLogger {
 public:
  enum class Level : int { debug = 0, info = 1, notice = 2, warning = 3, error = 4, fault = 5 };

  // Accepts 0...5; anything else yields no level.
  static std::optional<Level> levelFromRaw(int raw);
  // "DEBUG", "INFO", "NOTICE", "WARN", "ERROR", "FAULT".
  static std::string_view consoleName(Level level);

  struct Configuration {
    Level minimumLevel = Level::debug;
    bool mirrorsToConsole = true;
    bool operator==(const Configuration&) const = default;
  };

  // The unified log's record types.
  enum class RecordType { debug, info, defaultType, error, fault };
  static RecordType recordType(Level level);

  // Where unified-log records go. The default writes to syslog; tests install a recorder.
  class UnifiedLog {
   public:
    virtual ~UnifiedLog() = default;
    virtual bool isEnabled(RecordType type) const = 0;
    virtual void write(RecordType type, const std::string& subsystem, const std::string& category,
                       const std::string& message) = 0;
  };
  // Replaces the process's unified log (nullptr restores syslog). Returns the previous one.
  static std::shared_ptr<UnifiedLog> setUnifiedLog(std::shared_ptr<UnifiedLog> log);

  explicit AppLogger(std::string category);
  AppLogger(std::string subsystem, std::string category);

  const std::string& subsystem() const noexcept { return subsystem_; }
  const std::string& category() const noexcept { return category_; }

  void debug(const std::string& message) const { log(Level::debug, message); }
  void info(const std::string& message) const { log(Level::info, message); }
  void notice(const std::string& message) const { log(Level::notice, message); }
  void warning(const std::string& message) const { log(Level::warning, message); }
  void error(const std::string& message) const { log(Level::error, message); }
  void fault(const std::string& message) const { log(Level::fault, message); }

  // Process-wide configuration; each get and each set takes the configuration lock once.
  static Level minimumLevel();
  static void setMinimumLevel(Level level);
  static bool mirrorsToConsole();
  static void setMirrorsToConsole(bool mirrors);

  // The subsystem new loggers take; initially "com.orvantide". Set it, if at all, before any
  // logger is built: loggers keep the subsystem they were built with.
  static std::string defaultSubsystem();
  static void setDefaultSubsystem(std::string subsystem);

  // The mirrored console line for `message`, time stamp included, ending in a line feed.
  static std::string consoleLine(Level level, std::string_view category, std::string_view message);

 private:
  void log(Level level, const std::string& message) const;

  std::string subsystem_;
  std::string category_;
};

// Writes console lines to standard error one at a time; not used by AppLogger itself.
class LogConsole {
 public:
  void write(AppLogger::Level level, std::string_view category, std::string_view message);

 private:
  std::mutex mutex_;
};

}  // namespace vocastrand
