#include "speech/models/AssetDownloader.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "speech/models/HFClient.hpp"
#include "tests/speech/models/DownloadTestSupport.hpp"

namespace {

using namespace vocastrand::models;
using testsupport::readFile;

class AssetDownloaderTest : public ::testing::Test {
 protected:
  void SetUp() override { hub.addFile("o/r", "lexicon.json", lexicon); }

  AssetDownloader::Descriptor descriptor(AssetDownloader::TransferMode mode, bool skipIfExists = false) {
    return {"lexicon.json", hub.resolveURL("o/r", "lexicon.json"), dir / "assets/en/lexicon.json", skipIfExists,
            std::move(mode)};
  }

  static ino_t inode(const std::filesystem::path& file) {
    struct stat info{};
    ::stat(file.c_str(), &info);
    return info.st_ino;
  }

  testsupport::FakeHub hub;
  testsupport::TempDir dir;
  downloadtest::LogCapture logs;
  const vocastrand::AppLogger logger{"Test"};
  const std::string lexicon = R"({"hello": "həlˈO"})";
};

TEST_F(AssetDownloaderTest, BothTransferModesStoreTheAssetAndCreateFolders) {
  for (auto mode : {AssetDownloader::TransferMode::data(AssetDownloader::defaultDataWriter),
                    AssetDownloader::TransferMode::file(AssetDownloader::defaultFileMover)}) {
    std::filesystem::remove_all(dir / "assets");
    const auto d = descriptor(mode);
    EXPECT_EQ(AssetDownloader::ensure(d, HFClient::session(), logger), d.destinationURL);
    EXPECT_EQ(readFile(d.destinationURL), lexicon);
    // Only the asset itself is left in its folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(d.destinationURL.parent_path()), {}), 1);
  }
  EXPECT_TRUE(logs.log->contains("Test: Downloading lexicon.json\u2026"));
  EXPECT_TRUE(logs.log->contains("Test: Cached lexicon.json at " + (dir / "assets/en/lexicon.json").string()));
}

TEST_F(AssetDownloaderTest, ExistingAssetIsSkippedOrReplacedByRename) {
  const auto destination = dir.write("assets/en/lexicon.json", "");
  EXPECT_EQ(AssetDownloader::ensure(descriptor(AssetDownloader::TransferMode::data(AssetDownloader::defaultDataWriter),
                                               true),
                                    HFClient::session(), logger),
            destination);
  EXPECT_EQ(readFile(destination), "");
  EXPECT_TRUE(hub.requests().empty());

  for (auto mode : {AssetDownloader::TransferMode::data(AssetDownloader::defaultDataWriter),
                    AssetDownloader::TransferMode::file(AssetDownloader::defaultFileMover)}) {
    dir.write("assets/en/lexicon.json", "old");
    const ino_t before = inode(destination);
    AssetDownloader::ensure(descriptor(mode), HFClient::session(), logger);
    EXPECT_EQ(readFile(destination), lexicon);
    EXPECT_NE(inode(destination), before) << "the new asset must arrive by rename, not by rewriting the old file";
  }
}

TEST_F(AssetDownloaderTest, ErrorStatusesHtmlPagesAndEmptyBodiesAreRefused) {
  const auto path = hub.resolvePath("o/r", "lexicon.json");
  struct Case {
    std::string fault;
    long status;
  };
  const Case cases[] = {
      {R"({"status": 404, "body": "{}"})", 404},
      {R"({"html": true})", 200},
      {R"({"html": true, "content_type": "application/json", "body": " <!doctype html><p>busy</p>"})", 200},
      {R"({"status": 200, "body": ""})", 200},
  };
  for (auto mode : {AssetDownloader::TransferMode::data(AssetDownloader::defaultDataWriter),
                    AssetDownloader::TransferMode::file(AssetDownloader::defaultFileMover)}) {
    for (const auto& c : cases) {
      const auto destination = dir.write("assets/en/lexicon.json", "previous good copy");
      hub.setFaults(R"({")" + path + R"(": [)" + c.fault + "]}");
      try {
        AssetDownloader::ensure(descriptor(mode), HFClient::session(), logger);
        ADD_FAILURE() << "expected invalidResponse for " << c.fault;
      } catch (const AssetDownloader::Error& error) {
        EXPECT_EQ(error.statusCode(), c.status);
        EXPECT_EQ(std::string(error.what()),
                  "Unexpected response (status " + std::to_string(c.status) + ") while downloading lexicon.json");
      }
      EXPECT_EQ(readFile(destination), "previous good copy") << c.fault;
      EXPECT_EQ(std::distance(std::filesystem::directory_iterator(destination.parent_path()), {}), 1) << c.fault;
    }
  }
}

TEST_F(AssetDownloaderTest, FetchDataReturnsAnyTwoHundredBody) {
  const auto path = hub.resolvePath("o/r", "lexicon.json");
  EXPECT_EQ(AssetDownloader::fetchData(hub.baseURL() + path, "lexicon", HFClient::session(), logger), lexicon);
  hub.setFaults(R"({")" + path + R"(": [{"status": 200, "body": ""}, {"status": 500}]})");
  EXPECT_EQ(AssetDownloader::fetchData(hub.baseURL() + path, "lexicon", HFClient::session(), logger), "");
  EXPECT_THROW(AssetDownloader::fetchData(hub.baseURL() + path, "lexicon", HFClient::session(), logger),
               AssetDownloader::Error);
  EXPECT_TRUE(logs.log->contains("Fetching lexicon from " + hub.baseURL() + path));
}

TEST_F(AssetDownloaderTest, FetchDataLogsTheAddressWithItsPasswordMasked) {
  const auto path = hub.resolvePath("o/r", "lexicon.json");
  const std::string withCredentials = "http://reader:s3cret@127.0.0.1:" + std::to_string(hub.port());
  EXPECT_EQ(AssetDownloader::fetchData(withCredentials + path, "lexicon", HFClient::session(), logger), lexicon);
  EXPECT_TRUE(logs.log->contains("Fetching lexicon from http://reader:***@127.0.0.1:" + std::to_string(hub.port()) + path));
  EXPECT_FALSE(logs.log->contains("s3cret"));
}

}  // namespace
