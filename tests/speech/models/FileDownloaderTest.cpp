#include "speech/models/FileDownloader.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "platform/core/DomainError.hpp"
#include "speech/models/HFClient.hpp"
#include "speech/models/RetryPolicy.hpp"
#include "tests/speech/models/DownloadTestSupport.hpp"
#include "tests/support/ManualClock.hpp"

namespace {

using namespace vocastrand::models;
using downloadtest::payload;
using testsupport::readFile;

DownloadConfig noWatchdog() {
  DownloadConfig config;
  config.minStallBytes = 0;  // under a manual clock the watchdog's windows would pass at once
  return config;
}

class FileDownloaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    content = payload(10'000);
    hub.addFile("o/r", "w/weights.bin", content);
    path = hub.resolvePath("o/r", "w/weights.bin");
    partial = dir / "weights.bin.partial";
    sidecar = dir / "weights.bin.partial.etag";
  }

  std::string etag() {
    auto response = ModelHub::fetchWithAuth(hub.baseURL() + path).response;
    hub.clearLog();
    return *response.value("ETag");
  }

  std::filesystem::path download(int maxAttempts = 1, const DownloadConfig& config = noWatchdog(),
                                 int64_t expectedSize = 10'000, std::stop_token stop = {}) {
    return FileDownloader::download(HFClient::authorizedRequest(hub.baseURL() + path, 30), "w/weights.bin",
                                    expectedSize, partial, onProgress, maxAttempts, 1.0, config, std::nullopt, stop);
  }

  template <class Action>
  DownloadError downloadError(Action action) {
    try {
      action();
    } catch (const DownloadError& error) {
      return error;
    }
    ADD_FAILURE() << "expected a DownloadError";
    return DownloadError::invalidResponse();
  }

  testsupport::FakeHub hub;
  testsupport::TempDir dir;
  downloadtest::LogCapture logs;
  std::string content, path;
  std::filesystem::path partial, sidecar;
  std::vector<std::pair<int64_t, int64_t>> progress;
  ByteProgressCallback onProgress = [this](int64_t written, int64_t total) { progress.emplace_back(written, total); };
};

TEST_F(FileDownloaderTest, FreshDownloadSendsNoRangeAndValidates) {
  const auto result = download();
  EXPECT_EQ(result, partial);
  EXPECT_EQ(readFile(result), content);
  EXPECT_FALSE(std::filesystem::exists(sidecar));
  const auto requests = hub.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_FALSE(requests[0].header("range"));
  EXPECT_FALSE(requests[0].header("if-range"));
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), std::make_pair(int64_t{10'000}, int64_t{10'000}));
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
}

TEST_F(FileDownloaderTest, TruncatedBodyResumesWithIfRange) {
  testsupport::ManualClockScope manual;
  hub.setFaults(R"({")" + path + R"(": [{"truncate": 4000}]})");
  EXPECT_EQ(readFile(download(2)), content);

  const auto requests = hub.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_FALSE(requests[0].header("range"));
  EXPECT_EQ(requests[1].header("range"), "bytes=4000-");
  EXPECT_EQ(requests[1].header("if-range"), etag());
  EXPECT_TRUE(logs.log->contains("Resuming w/weights.bin from byte 4000 (attempt 2)"));
  EXPECT_EQ(manual.clock.sleeps(), std::vector<double>{1.0});
  // Resumed progress counts the bytes already on disk.
  const auto resumed = std::find_if(progress.begin(), progress.end(), [](auto p) { return p.first > 4000; });
  ASSERT_NE(resumed, progress.end());
  EXPECT_EQ(resumed->second, 10'000);
  EXPECT_EQ(progress.back().first, 10'000);
}

TEST_F(FileDownloaderTest, ChangedValidatorRestartsFromZero) {
  dir.write("weights.bin.partial", std::string(5000, '#'));
  dir.write("weights.bin.partial.etag", "\"an-old-etag\"\n");
  EXPECT_EQ(readFile(download()), content);
  const auto requests = hub.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("if-range"), "\"an-old-etag\"");
  EXPECT_FALSE(std::filesystem::exists(sidecar));
}

TEST_F(FileDownloaderTest, PartialResponseStartingElsewhereRestartsFromZero) {
  testsupport::ManualClockScope manual;
  dir.write("weights.bin.partial", content.substr(0, 6000));
  dir.write("weights.bin.partial.etag", etag());
  hub.setFaults(R"({")" + path + R"(": [{"content_range_start": 2000}]})");
  EXPECT_EQ(readFile(download(2)), content);
  const auto requests = hub.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("range"), "bytes=6000-");
  EXPECT_FALSE(requests[1].header("range")) << "the second attempt must start from zero";
  EXPECT_TRUE(logs.log->contains("server resumed at byte 2000 instead of 6000"));
}

TEST_F(FileDownloaderTest, RangeNotSatisfiableClearsAndRestarts) {
  testsupport::ManualClockScope manual;
  dir.write("weights.bin.partial", content);  // already whole, but the size is not known
  dir.write("weights.bin.partial.etag", etag());
  EXPECT_EQ(readFile(download(2, noWatchdog(), 0)), content);
  const auto requests = hub.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("range"), "bytes=10000-");
  EXPECT_FALSE(requests[1].header("range"));

  // With one attempt the 416 is the error, and nothing is left behind.
  dir.write("weights.bin.partial", content);
  dir.write("weights.bin.partial.etag", etag());
  const auto error = downloadError([&] { download(1, noWatchdog(), 0); });
  EXPECT_EQ(error.kind(), DownloadErrorKind::invalidArtifact);
  EXPECT_EQ(error.message(), "server rejected resume range (416)");
  EXPECT_FALSE(std::filesystem::exists(partial));
  EXPECT_FALSE(std::filesystem::exists(sidecar));
}

TEST_F(FileDownloaderTest, CompletePartialWithValidatorNeedsNoRequest) {
  dir.write("weights.bin.partial", content);
  dir.write("weights.bin.partial.etag", "\"v\"");
  EXPECT_EQ(readFile(download()), content);
  EXPECT_TRUE(hub.requests().empty());
  EXPECT_FALSE(std::filesystem::exists(sidecar));

  // A partial without a usable validator is thrown away.
  dir.write("weights.bin.partial", content.substr(0, 3000));
  dir.write("weights.bin.partial.etag", "  \n");
  EXPECT_EQ(readFile(download()), content);
  ASSERT_EQ(hub.requests().size(), 1u);
  EXPECT_FALSE(hub.requests()[0].header("range"));
}

TEST_F(FileDownloaderTest, RetryAfterInSecondsAndAsDateGoesThroughTheClock) {
  testsupport::ManualClockScope manual;
  const std::time_t later = std::chrono::system_clock::to_time_t(manual.clock.wallNow()) + 20;
  char date[64];
  std::tm parts{};
  gmtime_r(&later, &parts);
  std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", &parts);
  hub.setFaults(R"({")" + path + R"(": [{"status": 429, "retry_after": "12"},
                                        {"status": 503, "retry_after": ")" + date + R"("}]})");
  EXPECT_EQ(readFile(download(3)), content);
  const auto sleeps = manual.clock.sleeps();
  ASSERT_EQ(sleeps.size(), 2u);
  EXPECT_EQ(sleeps[0], 12.0);
  EXPECT_GT(sleeps[1], 6.9);  // the date is 20 s ahead (whole seconds), 12 s of which were already waited
  EXPECT_LE(sleeps[1], 8.0);
  EXPECT_TRUE(logs.log->contains("Download attempt 1 for w/weights.bin failed: Hugging Face rate limit encountered: "
                                 "Rate limited while downloading w/weights.bin (HTTP 429). Retrying in 12.0s "
                                 "(server Retry-After)."));
}

TEST_F(FileDownloaderTest, ClientErrorsAreNotRetriedAndServerErrorsAre) {
  testsupport::ManualClockScope manual;
  hub.setFaults(R"({")" + path + R"(": [{"status": 404, "times": 1}, {"status": 500, "times": -1}]})");
  auto error = downloadError([&] { download(4); });
  EXPECT_EQ(error.kind(), DownloadErrorKind::downloadFailed);
  EXPECT_EQ(hub.requests().size(), 1u);
  EXPECT_FALSE(RetryPolicy::isRetryable(error));

  hub.clearLog();
  error = downloadError([&] { download(3); });
  EXPECT_EQ(error.kind(), DownloadErrorKind::downloadFailed);
  EXPECT_EQ(std::string(error.what()),
            "Failed to download w/weights.bin: The operation couldn't be completed. (HTTP error 500.)");
  EXPECT_EQ(hub.requests().size(), 3u);
  EXPECT_EQ(manual.clock.sleeps(), (std::vector<double>{1.0, 2.0}));
}

TEST_F(FileDownloaderTest, HtmlAndWrongSizesAreRefusedAndNothingIsKept) {
  struct Case {
    std::string fault;
    int64_t expectedSize;
    std::string reason;
  };
  const Case cases[] = {
      {R"({"html": true})", 10'000, "server returned Content-Type: text/html; charset=utf-8"},
      {R"({"html": true, "content_type": "application/octet-stream", "body": "\n<!DOCTYPE HTML><p>x</p>"})", 0,
       "response body begins with HTML markup"},
      {R"({"headers": {"Content-Type": "TEXT/HTML"}})", 10'000, "server returned Content-Type: text/html"},
      {R"({"headers": {"X-None": "1"}})", 9'999, "size mismatch (expected 9999 bytes, got 10000)"},
  };
  for (const auto& c : cases) {
    hub.setFaults(R"({")" + path + R"(": [)" + c.fault + "]}");
    const auto error = downloadError([&] { download(1, noWatchdog(), c.expectedSize); });
    EXPECT_EQ(error.kind(), DownloadErrorKind::invalidArtifact) << c.fault;
    EXPECT_EQ(error.message(), c.reason) << c.fault;
    EXPECT_FALSE(std::filesystem::exists(partial)) << c.fault;
    EXPECT_FALSE(std::filesystem::exists(sidecar)) << c.fault;
  }
}

TEST_F(FileDownloaderTest, WeakETagStoresLastModifiedForResume) {
  hub.setFaults(R"({")" + path + R"(": [{"truncate": 100, "headers": {"ETag": "W/\"weak\""}}]})");
  EXPECT_THROW(download(1), platform::URLError);
  const auto lastModified = ModelHub::fetchWithAuth(hub.baseURL() + path).response.value("Last-Modified");
  EXPECT_EQ(readFile(sidecar), *lastModified);
  EXPECT_EQ(FileDownloader::fileSize(partial), 100);
}

TEST_F(FileDownloaderTest, StalledTransferIsCancelledWithinTheWindow) {
  DownloadConfig config;
  config.minStallBytes = 1000;
  config.stallWindow = 0.3;
  hub.setFaults(R"({")" + path + R"(": [{"stall_after": 200, "stall_seconds": 30}]})");
  const auto started = std::chrono::steady_clock::now();
  const auto error = downloadError([&] { download(1, config); });
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_EQ(error.kind(), DownloadErrorKind::stalled);
  EXPECT_EQ(error.window(), 0.3);
  EXPECT_TRUE(logs.log->contains("Download of w/weights.bin stalled (<1000 bytes in 0s); cancelling for retry."));
  EXPECT_EQ(FileDownloader::fileSize(partial), 200) << "what arrived stays for the next attempt";

  // A slow but steady transfer (about 2.5 s at 4000 bytes a second) delivers four times the
  // minimum in every 1 s window, so only a real stall, not a busy machine's hiccup, could cancel it.
  hub.setFaults(R"({")" + path + R"(": [{"rate": 4000}]})");
  config.stallWindow = 1.0;
  EXPECT_EQ(readFile(download(1, config)), content);
}

TEST_F(FileDownloaderTest, CancellationBeforeAndDuringLeavesNoFinalFile) {
  std::stop_source before;
  before.request_stop();
  EXPECT_THROW(download(3, noWatchdog(), 10'000, before.get_token()), platform::CancellationError);
  EXPECT_TRUE(hub.requests().empty());
  EXPECT_FALSE(std::filesystem::exists(partial));

  hub.setFaults(R"({")" + path + R"(": [{"stall_after": 3000, "stall_seconds": 30}]})");
  std::stop_source during;
  std::jthread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    during.request_stop();
  });
  try {
    download(3, noWatchdog(), 10'000, during.get_token());
    ADD_FAILURE() << "expected a cancellation";
  } catch (const platform::URLError& error) {
    EXPECT_EQ(error.urlCode(), platform::URLErrorCode::cancelled);
    EXPECT_TRUE(RetryPolicy::isCancellation(error));
  }
  EXPECT_EQ(hub.requests().size(), 1u) << "a cancellation is never retried";
  EXPECT_EQ(readFile(partial), content.substr(0, 3000)) << "the partial file holds only true bytes";
}

TEST_F(FileDownloaderTest, OfflineModeBlocksDownloadsAndFetches) {
  ModelHub::setOfflineMode(true);
  EXPECT_EQ(std::string(downloadError([&] { download(); }).what()),
            "Vocastrand offline mode: download(w/weights.bin) blocked");
  EXPECT_EQ(std::string(downloadError([&] { ModelHub::fetchFile(hub.baseURL() + path, "manifest", 4, 1.0); }).what()),
            "Vocastrand offline mode: fetchFile(manifest) blocked");
  ModelHub::setOfflineMode(false);
  EXPECT_TRUE(hub.requests().empty());
}

TEST_F(FileDownloaderTest, FetchFileRetriesServerErrorsAndHtmlButNotMissingFiles) {
  testsupport::ManualClockScope manual;
  EXPECT_EQ(ModelHub::fetchFile(hub.baseURL() + path, "weights", 4, 1.0), content);

  hub.setFaults(R"({")" + path + R"(": [{"status": 500}, {"html": true, "content_type": "application/json",
                                        "body": "  <!DOCTYPE HTML>"}]})");
  hub.clearLog();
  EXPECT_EQ(ModelHub::fetchFile(hub.baseURL() + path, "weights", 4, 1.0), content);
  EXPECT_EQ(hub.requests().size(), 3u);
  EXPECT_TRUE(logs.log->contains("invalid (response body begins with HTML markup)"));

  hub.clearLog();
  const auto error = downloadError([&] { ModelHub::fetchFile(hub.resolveURL("o/r", "missing"), "missing", 4, 1.0); });
  EXPECT_EQ(error.kind(), DownloadErrorKind::downloadFailed);
  EXPECT_EQ(hub.requests().size(), 1u);

  hub.setFaults(R"({")" + path + R"(": [{"status": 200, "body": ""}]})");
  EXPECT_EQ(downloadError([&] { ModelHub::fetchFile(hub.baseURL() + path, "w", 1, 1.0); }).message(), "empty file");
}

TEST(FileDownloaderValidatorTest, StrongETagElseLastModified) {
  platform::net::HTTPResponse response;
  EXPECT_EQ(FileDownloader::resumeValidator(response), std::nullopt);
  response.headers.add("Last-Modified", "Tue, 01 Dec 2026 10:00:00 GMT");
  EXPECT_EQ(FileDownloader::resumeValidator(response), "Tue, 01 Dec 2026 10:00:00 GMT");
  response.headers.add("ETag", "W/\"weak\"");
  EXPECT_EQ(FileDownloader::resumeValidator(response), "Tue, 01 Dec 2026 10:00:00 GMT");
  response.headers.set("ETag", "\"strong\"");
  EXPECT_EQ(FileDownloader::resumeValidator(response), "\"strong\"");
  EXPECT_EQ(FileDownloader::validatorFile("/a/b.bin.partial"), std::filesystem::path("/a/b.bin.partial.etag"));
}

}  // namespace
