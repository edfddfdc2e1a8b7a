#include "speech/models/HFTreeLister.hpp"

#include <gtest/gtest.h>

#include "speech/models/DownloadTypes.hpp"
#include "speech/models/HFClient.hpp"
#include "tests/speech/models/DownloadTestSupport.hpp"
#include "tests/support/ChildProcess.hpp"

namespace {

using namespace vocastrand::models;
using downloadtest::downloadError;
using downloadtest::payload;

class HFTreeListerTest : public ::testing::Test {
 protected:
  HFTreeListerTest() : hub(testsupport::FakeHubOptions{2, 1024}), env("REGISTRY_URL", hub.baseURL().c_str()) {}

  std::vector<RemoteFile> list(const std::string& startingAt, const HFTreeLister::IncludeRule& include,
                               const HFTreeLister::ListingLimits& limits = {}) {
    return HFTreeLister::listTree("o/r", "main", startingAt, include, HFTreeLister::fetch(HFClient::session()), limits);
  }
  static bool all(const std::string&, bool) { return true; }

  testsupport::FakeHub hub;  // two entries per page
  testsupport::ScopedEnv env;
  downloadtest::LogCapture logs;
};

TEST_F(HFTreeListerTest, WalksAdmittedFoldersDepthFirstAcrossPagesWithContentIds) {
  const auto small = hub.addFile("o/r", "a.json", "{}");
  const auto big = hub.addFile("o/r", "d/y.bin", payload(5000));
  hub.addFile("o/r", "d/z.txt", "z");
  hub.addFile("o/r", "e.txt", "e");
  hub.addFile("o/r", "skip/s.bin", "s");
  const auto files = list("", [](const std::string& path, bool isDirectory) { return !isDirectory || path != "skip"; });

  std::vector<std::string> paths;
  for (const auto& file : files) paths.push_back(file.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"a.json", "d/y.bin", "d/z.txt", "e.txt"}));
  for (const auto& request : hub.requests()) EXPECT_EQ(request.path.find("/skip"), std::string::npos);
  EXPECT_EQ(hub.requests().front().path, "/api/models/o/r/tree/main");

  // Ids as the command-line tools compute them.
  const auto git = testsupport::runProcess({"git", "hash-object", small.string()});
  const auto sha = testsupport::runProcess({"sha256sum", big.string()});
  EXPECT_EQ(files[0].contentID, RemoteFile::ContentID::gitBlobSHA1(git.standardOutput.substr(0, 40)));
  EXPECT_EQ(files[1].contentID, RemoteFile::ContentID::lfsSHA256(sha.standardOutput.substr(0, 64)));
  EXPECT_EQ(files[1].size, 5000);
}

TEST_F(HFTreeListerTest, EntryFieldsAreReadAsSpecified) {
  hub.setFaults(R"({"/api/models/o/r/tree/main/sub": [{"times": -1, "body": [
      {"type": "file", "path": "sub/a", "oid": "g", "lfs": null, "size": 10},
      {"type": "file", "path": "sub/b", "oid": "g", "lfs": {"size": 3}},
      {"type": "file", "path": "sub/c", "oid": "g", "size": "10"},
      {"type": "file", "path": "sub/d"},
      {"type": "symlink", "path": "sub/e"},
      {"path": "sub/f"},
      {"type": "file", "path": 5}]}]})");
  const auto files = list("sub", all);
  ASSERT_EQ(files.size(), 4u);
  EXPECT_EQ(files[0], (RemoteFile{"sub/a", 10, std::nullopt}));
  EXPECT_EQ(files[1], (RemoteFile{"sub/b", -1, std::nullopt}));
  EXPECT_EQ(files[2], (RemoteFile{"sub/c", -1, RemoteFile::ContentID::gitBlobSHA1("g")}));
  EXPECT_EQ(files[3], (RemoteFile{"sub/d", -1, std::nullopt}));
}

TEST_F(HFTreeListerTest, FailuresOfAPage) {
  const std::string root = "/api/models/o/r/tree/main";
  struct Case {
    std::string fault;
    DownloadErrorKind kind;
    std::string message;
  };
  const Case cases[] = {
      {R"({"status": 429})", DownloadErrorKind::rateLimited, "Rate limited while listing files (HTTP 429)"},
      {R"({"status": 404, "body": {"error": "Repository not found"}})", DownloadErrorKind::invalidResponse, ""},
      {R"({"html": true, "status": 500})", DownloadErrorKind::htmlErrorResponse, ""},
      {R"({"body": [1, {"type": "file", "path": "x"}]})", DownloadErrorKind::invalidResponse, ""},
  };
  for (const auto& c : cases) {
    hub.setFaults(R"({")" + root + R"(": [)" + c.fault + "]}");
    const auto error = downloadError([&] { list("", all); });
    EXPECT_EQ(error.kind(), c.kind) << c.fault;
    if (!c.message.empty()) {
      EXPECT_EQ(error.message(), c.message);
    }
  }
  hub.setFaults(R"({"/api/models/o/r/tree/main/d": [{"status": 503}]})");
  EXPECT_EQ(downloadError([&] { list("d", all); }).message(), "Rate limited while listing files in d (HTTP 503)");

  HFClient::setOfflineMode(true);
  hub.clearLog();
  EXPECT_EQ(std::string(downloadError([&] { list("", all); }).what()),
            "Vocastrand offline mode: listTree(/api/models/o/r/tree/main) blocked");
  HFClient::setOfflineMode(false);
  EXPECT_TRUE(hub.requests().empty());
}

TEST_F(HFTreeListerTest, RepeatedPageLinkStopsWithAWarning) {
  hub.addFile("o/r", "a", "a");
  hub.addFile("o/r", "b", "b");
  hub.addFile("o/r", "c", "c");
  const std::string first = hub.baseURL() + "/api/models/o/r/tree/main";
  hub.setFaults(R"({"/api/models/o/r/tree/main": [{"times": 1, "page_size": 2},
                   {"times": 1, "body": [{"type": "file", "path": "c"}], "headers": {"Link": "<)" + first + R"(>; rel=\"next\""}}]})");
  // Page one links page two (cursor 2); page two links back to page one.
  const auto files = list("", all);
  EXPECT_EQ(files.size(), 3u);
  EXPECT_TRUE(logs.log->contains("Pagination cursor for repo root repeats " + first + "; stopping after 2 page(s)."));
}

TEST_F(HFTreeListerTest, EndlessPagesAndSelfListingFoldersAreBounded) {
  hub.addFile("o/r", "a", "a");
  hub.setFaults(R"({"/api/models/o/r/tree/main": [{"times": -1, "endless": true}],
                   "/api/models/o/r/tree/main/d": [{"times": -1, "body": [{"type": "directory", "path": "d"}]}]})");
  auto error = downloadError([&] { list("", all, {64, 20}); });
  EXPECT_EQ(error.kind(), DownloadErrorKind::invalidArtifact);
  EXPECT_EQ(error.message(), "listing has more than 20 pages");
  EXPECT_EQ(hub.requests().size(), 20u);

  hub.clearLog();
  error = downloadError([&] { list("d", all); });
  EXPECT_EQ(error.message(), "listing is nested deeper than 64 folders");
  EXPECT_EQ(hub.requests().size(), 65u);
}

TEST_F(HFTreeListerTest, ListedPathsMustStayInsideTheRepository) {
  for (const std::string hostile : {"../x", "/etc/passwd", "a/../../b", "a//b", "./a", "a\\..\\b"}) {
    std::string escaped;
    for (char c : hostile) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
    hub.setFaults(R"({"/api/models/o/r/tree/main": [{"body": [{"type": "file", "path": ")" + escaped + R"("}]}]})");
    const auto error = downloadError([&] { list("", all); });
    EXPECT_EQ(error.kind(), DownloadErrorKind::invalidArtifact) << hostile;
    EXPECT_EQ(error.path(), hostile);
  }
  EXPECT_TRUE(HFTreeLister::isSafeRelativePath("a/b.mlmodelc/weights/weight.bin"));
  EXPECT_FALSE(HFTreeLister::isSafeRelativePath(""));
}

}  // namespace
