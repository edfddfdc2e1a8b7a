#include "speech/models/RetryPolicy.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "speech/models/DownloadTypes.hpp"
#include "tests/support/ManualClock.hpp"
#include "tests/support/ScopedLocale.hpp"

namespace vocastrand::models {
namespace {

using platform::DomainError;
using platform::URLError;
using platform::URLErrorCode;

class RecordingLog : public AppLogger::UnifiedLog {
 public:
  bool isEnabled(AppLogger::RecordType) const override { return true; }
  void write(AppLogger::RecordType, const std::string&, const std::string&, const std::string& message) override {
    lines.push_back(message);
  }
  std::vector<std::string> lines;
};

class RetryPolicyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log = std::make_shared<RecordingLog>();
    previous = AppLogger::setUnifiedLog(log);
    AppLogger::setMirrorsToConsole(false);
  }
  void TearDown() override {
    AppLogger::setUnifiedLog(previous);
    AppLogger::setMirrorsToConsole(true);
  }
  testsupport::ManualClockScope time;
  std::shared_ptr<RecordingLog> log;
  std::shared_ptr<AppLogger::UnifiedLog> previous;
  AppLogger logger{"DownloadUtils"};
};

std::exception_ptr httpStatus(long code) {
  return std::make_exception_ptr(DomainError(platform::domains::http, code, "HTTP " + std::to_string(code)));
}

TEST_F(RetryPolicyTest, SucceedsAfterRetryableFailuresWithDoublingBackoff) {
  int calls = 0;
  const int result = RetryPolicy::withRetry("file.bin", 5, 1.0, logger, [&](int attempt) {
    EXPECT_EQ(attempt, ++calls);
    if (attempt < 4) throw URLError(URLErrorCode::timedOut, "The request timed out");
    return 42;
  });
  EXPECT_EQ(result, 42);
  EXPECT_EQ(calls, 4);
  EXPECT_EQ(time.clock.sleeps(), (std::vector<double>{1.0, 2.0, 4.0}));
  ASSERT_EQ(log->lines.size(), 3u);
  EXPECT_EQ(log->lines[1], "Download attempt 2 for file.bin failed: The request timed out. Retrying in 2.0s.");
}

TEST_F(RetryPolicyTest, GivesUpAfterMaxAttemptsWithTheLastError) {
  int calls = 0;
  EXPECT_THROW(RetryPolicy::withRetry("f", 3, 0.5, logger,
                                      [&](int) -> int {
                                        ++calls;
                                        throw DownloadError::stalled("f", 120);
                                      }),
               DownloadError);
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(time.clock.sleeps(), (std::vector<double>{0.5, 1.0}));
}

TEST_F(RetryPolicyTest, SingleAttemptUnwrapsTheHintWithoutSleepOrLog) {
  try {
    RetryPolicy::withRetry("f", 1, 1.0, logger, [](int) -> int {
      throw RetryAfterHint(std::make_exception_ptr(DownloadError::rateLimited(429, "m")), 5);
    });
    FAIL() << "expected a throw";
  } catch (const DownloadError& error) {
    EXPECT_EQ(error.kind(), DownloadErrorKind::rateLimited);
  }
  EXPECT_TRUE(time.clock.sleeps().empty());
  EXPECT_TRUE(log->lines.empty());
}

TEST_F(RetryPolicyTest, RetryAfterHintTakesPrecedenceAndIsCapped) {
  struct Case {
    double minBackoff;
    int failAttempt;  // the hint arrives on this attempt
    double hint;
    double expectedWait;
    bool suffix;
  };
  const std::vector<Case> cases = {
      {1.0, 1, 12.0, 12.0, true},   // the hint wins
      {2.0, 1, 45.0, 30.0, true},   // cut to 30 s
      {1.0, 1, 300.0, 30.0, true},  // cut to 30 s
      {4.0, 1, 4.0, 4.0, false},    // equal: back-off, no suffix
      {1.0, 1, -5.0, 1.0, false},   // a negative hint never wins
      {8.0, 3, 20.0, 32.0, false},  // back-off larger than the hint
  };
  for (const auto& c : cases) {
    testsupport::ManualClockScope localTime;
    log->lines.clear();
    RetryPolicy::withRetry("f", c.failAttempt + 1, c.minBackoff, logger, [&](int attempt) -> int {
      if (attempt < c.failAttempt) throw URLError(URLErrorCode::networkConnectionLost, "lost");
      if (attempt == c.failAttempt) throw RetryAfterHint(std::make_exception_ptr(DownloadError::rateLimited(429, "m")), c.hint);
      return 0;
    });
    ASSERT_FALSE(localTime.clock.sleeps().empty());
    EXPECT_DOUBLE_EQ(localTime.clock.sleeps().back(), c.expectedWait) << c.hint;
    const std::string& line = log->lines.back();
    EXPECT_EQ(line.find(" (server Retry-After)") != std::string::npos, c.suffix) << line;
  }
  const auto wait = RetryPolicy::waitAfterAttempt(1, 2.0, 45.0);
  EXPECT_EQ(RetryPolicy::retryLogLine(1, "x", "boom", wait),
            "Download attempt 1 for x failed: boom. Retrying in 30.0s (server Retry-After).");
}

// The wait is written with a decimal point whatever the process locale says.
TEST_F(RetryPolicyTest, TheRetryLineIsTheSameUnderAGermanLocale) {
  testsupport::ScopedLocale german(testsupport::kGermanLocale);
  ASSERT_TRUE(german.applied()) << testsupport::kGermanLocaleHint;
  EXPECT_EQ(RetryPolicy::retryLogLine(3, "x", "boom", RetryPolicy::waitAfterAttempt(3, 0.25, 0.0)),
            "Download attempt 3 for x failed: boom. Retrying in 1.0s.");
  EXPECT_EQ(RetryPolicy::retryLogLine(1, "x", "boom", RetryPolicy::waitAfterAttempt(1, 2.0, 45.0)),
            "Download attempt 1 for x failed: boom. Retrying in 30.0s (server Retry-After).");
}

TEST_F(RetryPolicyTest, NonRetryableErrorsFailAtOnce) {
  const std::vector<std::exception_ptr> errors = {
      std::make_exception_ptr(DownloadError::modelNotFound("m")),
      std::make_exception_ptr(DownloadError::htmlErrorResponse("p", "s")),
      std::make_exception_ptr(DownloadError::networkDisabled("o")),
      std::make_exception_ptr(DownloadError::modelMissing("r", {"a"})),
      std::make_exception_ptr(DownloadError::invalidResponse()),
      std::make_exception_ptr(DownloadError::downloadFailed("p", httpStatus(404))),
      std::make_exception_ptr(URLError(URLErrorCode::badURL, "bad")),
      std::make_exception_ptr(std::runtime_error("other")),
      std::make_exception_ptr(platform::CancellationError()),
  };
  for (const auto& error : errors) {
    int calls = 0;
    EXPECT_ANY_THROW(RetryPolicy::withRetry("f", 5, 1.0, logger, [&](int) -> int {
      ++calls;
      std::rethrow_exception(error);
    }));
    EXPECT_EQ(calls, 1) << platform::describe(error);
  }
  EXPECT_TRUE(time.clock.sleeps().empty());
}

TEST_F(RetryPolicyTest, RetryableClassification) {
  struct Case {
    std::exception_ptr error;
    bool retryable;
  };
  const std::vector<Case> cases = {
      {std::make_exception_ptr(URLError(URLErrorCode::timedOut, "")), true},
      {std::make_exception_ptr(URLError(URLErrorCode::cannotFindHost, "")), false},  // the resolver retried already
      {std::make_exception_ptr(URLError(URLErrorCode::cannotConnectToHost, "")), true},
      {std::make_exception_ptr(URLError(URLErrorCode::networkConnectionLost, "")), true},
      {std::make_exception_ptr(URLError(URLErrorCode::dnsLookupFailed, "")), true},
      {std::make_exception_ptr(URLError(URLErrorCode::resourceUnavailable, "")), true},
      {std::make_exception_ptr(URLError(URLErrorCode::notConnectedToInternet, "")), true},
      {std::make_exception_ptr(URLError(URLErrorCode::secureConnectionFailed, "")), true},
      {std::make_exception_ptr(URLError(URLErrorCode::cancelled, "")), false},
      {std::make_exception_ptr(URLError(URLErrorCode::badServerResponse, "")), false},
      {std::make_exception_ptr(DownloadError::rateLimited(429, "")), true},
      {std::make_exception_ptr(DownloadError::stalled("p", 1)), true},
      {std::make_exception_ptr(DownloadError::invalidArtifact("p", "r")), true},
      {std::make_exception_ptr(DownloadError::downloadFailed("p", httpStatus(503))), true},
      {std::make_exception_ptr(DownloadError::downloadFailed("p", httpStatus(500))), true},
      {std::make_exception_ptr(DownloadError::downloadFailed("p", httpStatus(599))), true},
      {std::make_exception_ptr(DownloadError::downloadFailed("p", httpStatus(600))), false},
      {std::make_exception_ptr(DownloadError::downloadFailed("p", httpStatus(404))), false},
      {std::make_exception_ptr(DownloadError::downloadFailed(
           "p", std::make_exception_ptr(DomainError("Other", 503, "")))), false},
      {std::make_exception_ptr(DownloadError::downloadFailed("p", nullptr)), false},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(RetryPolicy::isRetryable(cases[i].error), cases[i].retryable) << "case " << i;
  }
}

TEST_F(RetryPolicyTest, CancellationClassificationWalksTheUnderlyingChain) {
  const auto deepCancel = std::make_exception_ptr(DomainError(
      "Outer", 1, "outer",
      std::make_exception_ptr(DomainError("Middle", 2, "middle", std::make_exception_ptr(URLError(URLErrorCode::cancelled, "cancelled"))))));
  EXPECT_TRUE(RetryPolicy::isCancellation(deepCancel));
  EXPECT_TRUE(RetryPolicy::isCancellation(std::make_exception_ptr(platform::CancellationError())));
  EXPECT_TRUE(RetryPolicy::isCancellation(std::make_exception_ptr(DomainError(platform::domains::cocoa, 3072, ""))));
  EXPECT_FALSE(RetryPolicy::isCancellation(std::make_exception_ptr(DomainError(platform::domains::cocoa, 3071, ""))));
  EXPECT_FALSE(RetryPolicy::isCancellation(std::make_exception_ptr(URLError(URLErrorCode::timedOut, ""))));
  EXPECT_FALSE(RetryPolicy::isCancellation(std::make_exception_ptr(std::runtime_error("x"))));
  EXPECT_FALSE(RetryPolicy::isCancellation(std::exception_ptr()));

  // A chain that points back to itself ends with false.
  auto cycle = std::make_shared<std::exception_ptr>();
  try {
    throw DomainError("Loop", 1, "loop");
  } catch (...) {
    *cycle = std::current_exception();
  }
  // Build a second object whose underlying is the first, then make the first's chain reach the
  // second through a copy of the same exception object.
  const auto second = std::make_exception_ptr(DomainError("Loop", 2, "two", *cycle));
  try {
    std::rethrow_exception(*cycle);
  } catch (DomainError& first) {
    first = DomainError("Loop", 1, "loop", second);
  }
  EXPECT_FALSE(RetryPolicy::isCancellation(*cycle));

  // Break the cycle so both exception objects are freed (a leak checker would report them).
  try {
    std::rethrow_exception(*cycle);
  } catch (DomainError& first) {
    first = DomainError("Loop", 1, "loop");
  }
}

TEST_F(RetryPolicyTest, CancellationDuringAWaitEndsTheLoop) {
  std::stop_source stop;
  time.clock.onSleep([&](std::chrono::nanoseconds) { stop.request_stop(); });
  int calls = 0;
  EXPECT_THROW(RetryPolicy::withRetry(
                   "f", 5, 1.0, logger,
                   [&](int) -> int {
                     ++calls;
                     throw URLError(URLErrorCode::timedOut, "t");
                   },
                   stop.get_token()),
               platform::CancellationError);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(time.clock.sleeps().size(), 1u);
}

TEST_F(RetryPolicyTest, RejectsZeroAttempts) {
  EXPECT_THROW(RetryPolicy::withRetry("f", 0, 1.0, logger, [](int) { return 1; }), std::invalid_argument);
}

}  // namespace
}  // namespace vocastrand::models
