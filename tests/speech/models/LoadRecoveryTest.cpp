#include "speech/models/LoadRecovery.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/core/DomainError.hpp"
#include "speech/models/DownloadTypes.hpp"
#include "tests/support/RecordingLog.hpp"

using namespace vocastrand;
using namespace vocastrand::models;

namespace {

struct Scenario {
  const char* label;
  bool offline = false;
  std::vector<std::exception_ptr> failures;  // what attempts 1, 2 throw (nullptr = success)
  std::exception_ptr beforeSecond;           // what the step before the second attempt throws
  // expectations
  int attempts;
  int purges;
  int diagnoses;
  const char* thrown;  // nullptr = success
  std::vector<std::string> messages;
};

std::exception_ptr error(const char* text) { return std::make_exception_ptr(std::runtime_error(text)); }

}  // namespace

TEST(LoadRecovery, PurgesAndRetriesOnlyForFailuresADownloadCanCure) {
  const auto timeout = std::make_exception_ptr(platform::URLError(platform::URLErrorCode::timedOut, "The request timed out."));
  const auto cancelled = std::make_exception_ptr(platform::CancellationError());
  const Scenario scenarios[] = {
      {"success", false, {nullptr}, nullptr, 1, 0, 0, nullptr, {}},
      {"offline", true, {error("bad model")}, nullptr, 1, 0, 0, "bad model",
       {"Offline mode: load failed and re-download blocked. bad model"}},
      {"cancelled", false, {cancelled}, nullptr, 1, 0, 0, "The operation was cancelled.",
       {"Load cancelled; preserving model cache. The operation was cancelled."}},
      {"transient", false, {timeout}, nullptr, 1, 0, 0, "The request timed out.",
       {"Load failed with transient network error; preserving model cache for resume. The request timed out."}},
      {"cured", false, {error("bad model"), nullptr}, nullptr, 2, 1, 0, nullptr,
       {"First load failed: bad model", "Deleting cache and re-downloading\u2026"}},
      {"still broken", false, {error("bad model"), error("still bad")}, nullptr, 2, 1, 1, "still bad",
       {"First load failed: bad model", "Deleting cache and re-downloading\u2026"}},
      {"cancelled second", false, {error("bad model"), cancelled}, nullptr, 2, 1, 0, "The operation was cancelled.",
       {"First load failed: bad model", "Deleting cache and re-downloading\u2026"}},
      {"download fails", false, {error("bad model")}, error("no network"), 1, 1, 0, "no network",
       {"First load failed: bad model", "Deleting cache and re-downloading\u2026"}},
  };
  for (const auto& s : scenarios) {
    testsupport::RecordingLog log;
    AppLogger logger("DownloadUtils");
    int attempts = 0, purges = 0, diagnoses = 0;
    LoadRecovery recovery{logger, [&] { return s.offline; }, [&] { ++purges; },
                          [&] {
                            if (s.beforeSecond) std::rethrow_exception(s.beforeSecond);
                          },
                          [&] { ++diagnoses; }};
    std::string thrown;
    try {
      int value = recovery([&] {
        auto failure = s.failures.at(static_cast<std::size_t>(attempts++));
        if (failure) std::rethrow_exception(failure);
        return 42;
      });
      EXPECT_EQ(value, 42) << s.label;
    } catch (const std::exception& e) {
      thrown = e.what();
    }
    EXPECT_EQ(thrown, s.thrown ? s.thrown : "") << s.label;
    EXPECT_EQ(attempts, s.attempts) << s.label;
    EXPECT_EQ(purges, s.purges) << s.label;
    EXPECT_EQ(diagnoses, s.diagnoses) << s.label;
    EXPECT_EQ(log.messages("DownloadUtils"), s.messages) << s.label;
  }
}

TEST(LoadRecovery, OfflineIsReadAtTheDecision) {
  testsupport::RecordingLog log;
  AppLogger logger("DownloadUtils");
  bool offline = false;
  int purges = 0;
  LoadRecovery recovery{logger, [&] { return offline; }, [&] { ++purges; }, nullptr, nullptr};
  EXPECT_THROW(recovery.run([&] {
    offline = true;  // switched on while the load ran
    throw DownloadError::modelNotFound("model.pt");
  }),
               DownloadError);
  EXPECT_EQ(purges, 0);
}
