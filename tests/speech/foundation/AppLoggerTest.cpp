/*
 * Checks that a log call reaches two outputs under the right conditions: the unified log, replaced
 * here by an in-memory recorder, and a mirrored line on standard error. The sink, the minimum
 * level, the mirror switch and the default subsystem are static settings shared by all loggers, so
 * the fixture installs known values before each test and puts settings back afterwards. Tests
 * capture standard error around the calls and then compare the text and the recorded entries.
 */
#include "speech/foundation/AppLogger.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <vector>

namespace vocastrand {
namespace {

struct Record {
  AppLogger::RecordType type;
  std::string subsystem;
  std::string category;
  std::string message;
};

// Stands in for the system log and keeps what it is given in call order. Nothing here locks, so it
// suits tests that log from one thread.
class RecordingLog : public AppLogger::UnifiedLog {
 public:
  bool isEnabled(AppLogger::RecordType type) const override { return type != disabled; }
  void write(AppLogger::RecordType type, const std::string& subsystem, const std::string& category,
             const std::string& message) override {
    records.push_back({type, subsystem, category, message});
  }
  std::vector<Record> records;
  // The starting value equals none of the types the loggers emit, so everything is enabled until a
  // test names one to switch off.
  AppLogger::RecordType disabled = static_cast<AppLogger::RecordType>(-1);
};

class AppLoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    recorder = std::make_shared<RecordingLog>();
    // The setter hands back the sink it replaces, which is kept so that TearDown can reinstall it.
    previous = AppLogger::setUnifiedLog(recorder);
    AppLogger::setMinimumLevel(AppLogger::Level::debug);
    AppLogger::setMirrorsToConsole(true);
  }
  // Runs even when an ASSERT ends a test early, so a changed level, mirror switch or sink does not
  // leak into the next test. Level and mirror return to fixed values, not to saved ones.
  void TearDown() override {
    AppLogger::setUnifiedLog(previous);
    AppLogger::setMinimumLevel(AppLogger::Level::debug);
    AppLogger::setMirrorsToConsole(true);
  }
  std::shared_ptr<RecordingLog> recorder;
  std::shared_ptr<AppLogger::UnifiedLog> previous;
};

TEST_F(AppLoggerTest, WarningWritesOneErrorRecordAndTheExactConsoleLine) {
  AppLogger logger("Store");
  testing::internal::CaptureStderr();
  logger.warning("x");
  const std::string console = testing::internal::GetCapturedStderr();

  // An ASSERT, because the lines below index records[0] and would read past an empty vector.
  ASSERT_EQ(recorder->records.size(), 1u);
  // Warnings have no record type of their own and are stored as errors; only the console line
  // tells the two apart.
  EXPECT_EQ(recorder->records[0].type, AppLogger::RecordType::error);
  EXPECT_EQ(recorder->records[0].subsystem, "com.orvantide");
  EXPECT_EQ(recorder->records[0].category, "Store");
  EXPECT_EQ(recorder->records[0].message, "x");
  // regex_match must cover the whole capture, so extra output or a second line fails. The time
  // varies and is checked by shape only.
  EXPECT_TRUE(std::regex_match(console, std::regex(R"(\[\d\d:\d\d:\d\d\.\d\d\d\] \[WARN\] \[Vocastrand\.Store\] x\n)")))
      << console;
}

TEST_F(AppLoggerTest, EachLevelMapsToItsRecordTypeAndOnlyWarningAndWorseMirror) {
  struct Case {
    // A pointer to member function lets one loop call each level's method on the same logger.
    void (AppLogger::*emit)(const std::string&) const;
    AppLogger::RecordType type;
    const char* consoleName;  // nullptr: never mirrored
  };
  const std::vector<Case> cases = {
      {&AppLogger::debug, AppLogger::RecordType::debug, nullptr},
      {&AppLogger::info, AppLogger::RecordType::info, nullptr},
      {&AppLogger::notice, AppLogger::RecordType::defaultType, nullptr},
      {&AppLogger::warning, AppLogger::RecordType::error, "WARN"},
      {&AppLogger::error, AppLogger::RecordType::error, "ERROR"},
      {&AppLogger::fault, AppLogger::RecordType::fault, "FAULT"},
  };
  AppLogger logger("Cat");
  for (const auto& c : cases) {
    // Cleared for each case so that the size check counts this call alone.
    recorder->records.clear();
    testing::internal::CaptureStderr();
    (logger.*c.emit)("message");
    const std::string console = testing::internal::GetCapturedStderr();
    ASSERT_EQ(recorder->records.size(), 1u);
    EXPECT_EQ(recorder->records[0].type, c.type);
    // Levels below warning must leave standard error completely empty, although they are still
    // recorded.
    if (c.consoleName == nullptr) {
      EXPECT_EQ(console, "");
    } else {
      // The search starts at the bracket that closes the time, which skips the part that changes
      // from run to run.
      EXPECT_NE(console.find(std::string("] [") + c.consoleName + "] [Vocastrand.Cat] message\n"), std::string::npos)
          << console;
    }
  }
}

TEST_F(AppLoggerTest, MinimumLevelFiltersBothOutputs) {
  // Warning ranks below error and is dropped from both outputs; fault ranks above it and passes.
  AppLogger::setMinimumLevel(AppLogger::Level::error);
  AppLogger logger("Cat");
  testing::internal::CaptureStderr();
  logger.warning("dropped");
  logger.fault("kept");
  const std::string console = testing::internal::GetCapturedStderr();
  ASSERT_EQ(recorder->records.size(), 1u);
  EXPECT_EQ(recorder->records[0].message, "kept");
  EXPECT_EQ(console.find("dropped"), std::string::npos);
  EXPECT_NE(console.find("[FAULT] [Vocastrand.Cat] kept"), std::string::npos);
}

TEST_F(AppLoggerTest, MirrorOffSilencesStandardErrorOnly) {
  AppLogger::setMirrorsToConsole(false);
  AppLogger logger("Cat");
  testing::internal::CaptureStderr();
  logger.error("e");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // Switching the mirror off must not cost the record.
  EXPECT_EQ(recorder->records.size(), 1u);
}

TEST_F(AppLoggerTest, DisabledRecordTypeIsSkippedButStillMirrored) {
  // The sink refuses error records, but the mirror does not depend on its answer, so the line
  // still reaches standard error.
  recorder->disabled = AppLogger::RecordType::error;
  AppLogger logger("Cat");
  testing::internal::CaptureStderr();
  logger.error("e");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("[ERROR]"), std::string::npos);
  EXPECT_TRUE(recorder->records.empty());
}

TEST_F(AppLoggerTest, LevelsFromRawValuesAndOrdering) {
  EXPECT_EQ(AppLogger::levelFromRaw(0), AppLogger::Level::debug);
  EXPECT_EQ(AppLogger::levelFromRaw(5), AppLogger::Level::fault);
  // Raw values 0 to 5 are valid; the neighbours on both sides, 6 and -1, give an empty optional
  // instead of being clamped.
  EXPECT_EQ(AppLogger::levelFromRaw(6), std::nullopt);
  EXPECT_EQ(AppLogger::levelFromRaw(-1), std::nullopt);
  EXPECT_LT(AppLogger::Level::debug, AppLogger::Level::info);
  EXPECT_LT(AppLogger::Level::warning, AppLogger::Level::fault);
}

TEST_F(AppLoggerTest, DefaultSubsystemAppliesOnlyToLoggersBuiltAfterTheChange) {
  // The fixture does not restore the default subsystem, so the test saves it and puts it back
  // itself.
  const std::string original = AppLogger::defaultSubsystem();
  AppLogger before("A");
  AppLogger::setDefaultSubsystem("com.example.other");
  AppLogger after("B");
  // Restored before any check, so a failed ASSERT cannot leave the changed default behind. It also
  // proves the point: the second logger still reports com.example.other afterwards, so the value
  // is fixed at construction.
  AppLogger::setDefaultSubsystem(original);
  AppLogger explicitSubsystem("com.vocastrand.tts", "C");

  EXPECT_EQ(before.subsystem(), "com.orvantide");
  EXPECT_EQ(after.subsystem(), "com.example.other");
  EXPECT_EQ(explicitSubsystem.subsystem(), "com.vocastrand.tts");
  // The record must carry the logger's own subsystem, not the default in force at the time of the
  // call.
  after.notice("n");
  ASSERT_EQ(recorder->records.size(), 1u);
  EXPECT_EQ(recorder->records[0].subsystem, "com.example.other");
}

TEST_F(AppLoggerTest, LogConsoleWritesTheSameLine) {
  LogConsole console;
  testing::internal::CaptureStderr();
  // Written directly, an info line does appear, though a logger's info call is never mirrored:
  // that choice is not made by the console writer.
  console.write(AppLogger::Level::info, "Box", "hello");
  const std::string line = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(std::regex_match(line, std::regex(R"(\[\d\d:\d\d:\d\d\.\d\d\d\] \[INFO\] \[Vocastrand\.Box\] hello\n)")))
      << line;
}

}  // namespace
}  // namespace vocastrand
