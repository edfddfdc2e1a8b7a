/*
 * Checks the fractions carried by download progress reports, for files fetched one after another
 * and for files fetched at once. Byte and file-count events are fed in by hand and the reports
 * reaching the handler are compared. The reporter's second argument scales the result, so with 0.5
 * a finished download reports 0.5.
 */
#include "speech/models/ProgressReporter.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace vocastrand::models;

struct Recorder {
  std::vector<DownloadProgress> reports;
  ProgressHandler handler() {
    return [this](const DownloadProgress& progress) { reports.push_back(progress); };
  }
};

TEST(ProgressReporterTest, ConcurrentProgressCountsLiveBytesAndNeverGoesBack) {
  Recorder recorder;
  auto progress = ConcurrentProgress::make(ProgressReporter{recorder.handler(), 1.0}, 400, 2);
  auto file0 = progress->liveBytesCallback(0);
  auto file1 = progress->liveBytesCallback(1);
  // Of 400 bytes in total, 50 from file 1 give 0.125 and 100 more from file 0 give 0.375.
  // Completing file 0 then changes only the file count.
  file1(50, 300);
  file0(100, 100);
  EXPECT_EQ(progress->fileCompleted(0, 100), 1);
  // The live sum drops to 100 of 400 here, yet the report holds at 0.375.
  file1(0, 300);  // a retried file starts again from zero
  EXPECT_EQ(progress->fileCompleted(1, 300), 2);

  const std::vector<DownloadProgress> expected = {
      {0.125, DownloadPhase::downloading(0, 2)}, {0.375, DownloadPhase::downloading(0, 2)},
      {0.375, DownloadPhase::downloading(1, 2)}, {0.375, DownloadPhase::downloading(1, 2)},
      {1.0, DownloadPhase::downloading(2, 2)}};
  EXPECT_EQ(recorder.reports, expected);
}

TEST(ProgressReporterTest, UnknownSizesCountFilesAndLiveBytesReportNothing) {
  Recorder recorder;
  auto progress = ConcurrentProgress::make(ProgressReporter{recorder.handler(), 0.5}, 0, 4);
  progress->liveBytesCallback(0)(1000, -1);
  EXPECT_TRUE(recorder.reports.empty());
  // Without a total the share of files is used: 1 of 4, scaled by 0.5, is 0.125.
  progress->fileCompleted(0, -1);
  ASSERT_EQ(recorder.reports.size(), 1u);
  EXPECT_DOUBLE_EQ(recorder.reports[0].fractionCompleted, 0.125);
}

TEST(ProgressReporterTest, SequentialReporterFractionsAndCaps) {
  Recorder recorder;
  const ProgressReporter reporter{recorder.handler(), 0.5};
  reporter.liveBytesCallback(1000, 4000, 2, 5)(1000, 2000);
  // The cap is on the whole download, 1.0 * 0.5. Capping at this file's 2000 bytes would give
  // 0.375.
  reporter.liveBytesCallback(1000, 4000, 2, 5)(9000, 2000);  // larger than listed: capped
  reporter.liveBytesCallback(1000, 0, 2, 5)(1000, 2000);     // no total: nothing
  // Zero of zero files counts as finished, hence 0.5.
  reporter.reportFileProgress(0, 0, 0, 0);
  reporter.reportFileProgress(1, 4, 0, 0);
  const std::vector<DownloadProgress> expected = {
      {0.25, DownloadPhase::downloading(2, 5)}, {0.5, DownloadPhase::downloading(2, 5)},
      {0.5, DownloadPhase::downloading(0, 0)}, {0.125, DownloadPhase::downloading(1, 4)}};
  EXPECT_EQ(recorder.reports, expected);
}

TEST(ProgressReporterTest, WithoutHandlerThereAreNoCallbacks) {
  const ProgressReporter reporter{nullptr, 0.5};
  EXPECT_FALSE(reporter.liveBytesCallback(0, 10, 0, 1));
  auto progress = ConcurrentProgress::make(reporter, 10, 1);
  EXPECT_FALSE(progress->liveBytesCallback(0));
  EXPECT_EQ(progress->fileCompleted(0, 10), 1);
}

TEST(ProgressReporterTest, ConcurrentReportsFromManyThreadsAreMonotonic) {
  std::vector<double> fractions;
  // The handler appends without a lock, so the test relies on reports being delivered one at a
  // time.
  auto progress = ConcurrentProgress::make(
      ProgressReporter{[&](const DownloadProgress& p) { fractions.push_back(p.fractionCompleted); }, 1.0}, 4 * 10000,
      4);
  std::vector<std::jthread> threads;
  for (int file = 0; file < 4; ++file) {
    threads.emplace_back([&, file] {
      auto callback = progress->liveBytesCallback(file);
      for (int64_t written = 100; written <= 10000; written += 100) callback(written, 10000);
      progress->fileCompleted(file, 10000);
    });
  }
  // Destroying a jthread joins it, so no thread still appends when fractions is read below.
  threads.clear();
  ASSERT_FALSE(fractions.empty());
  EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
  EXPECT_DOUBLE_EQ(fractions.back(), 1.0);
}

}  // namespace
