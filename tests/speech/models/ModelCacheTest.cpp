#include "speech/models/ModelCache.hpp"

#include <gtest/gtest.h>

#include "platform/core/DomainError.hpp"
#include "platform/crypto/Digest.hpp"
#include "speech/models/DownloadTypes.hpp"
#include "tests/speech/models/DownloadTestSupport.hpp"

namespace {

using namespace vocastrand::models;
using testsupport::readFile;
namespace fs = std::filesystem;

class ModelCacheTest : public ::testing::Test {
 protected:
  fs::path folder() const { return dir / "repo"; }
  testsupport::TempDir dir;
  downloadtest::LogCapture logs;
};

TEST_F(ModelCacheTest, PrepareForDownloadFollowsTheRevisionMarker) {
  struct Case {
    std::optional<std::string> marker;
    std::string revision;
    bool kept;
    std::optional<std::string> markerAfter;
  };
  const Case cases[] = {
      {std::nullopt, "main", true, std::nullopt},
      {"abc\n", "abc", true, "abc\n"},
      {"abc  \n\n\n", "abc", true, "abc  \n\n\n"},
      {"abc\n", "main", false, std::nullopt},
      {"abc\n", "def", false, "def\n"},
      {std::nullopt, "def", false, "def\n"},
      {std::string("\xff\xfe"), "main", false, std::nullopt},
  };
  for (const auto& c : cases) {
    fs::remove_all(folder());
    dir.write("repo/model.bin", "weights");
    if (c.marker) dir.write("repo/.vocastrand-revision", *c.marker);
    ModelCache::prepareForDownload(folder(), c.revision);
    EXPECT_EQ(fs::exists(folder() / "model.bin"), c.kept) << c.revision;
    EXPECT_TRUE(fs::is_directory(folder()));
    const auto marker = folder() / ".vocastrand-revision";
    EXPECT_EQ(fs::exists(marker), c.markerAfter.has_value()) << c.revision;
    if (c.markerAfter) {
      EXPECT_EQ(readFile(marker), *c.markerAfter);
    }
  }
}

TEST_F(ModelCacheTest, LegacyContentsAndContentMatching) {
  dir.write("repo/A.mlmodelc/coremldata.bin", "a");
  dir.write("repo/A.mlmodelc/weights/w.bin", "w");
  dir.write("repo/vocab.json", "{}");
  dir.write("repo/sub/notes.txt", "n");
  dir.write("repo/vocab.json.partial", "p");
  dir.write("repo/vocab.json.partial.etag", "e");
  EXPECT_EQ(ModelCache::legacyCacheContents(folder(), "main"), std::nullopt);
  const auto contents = ModelCache::legacyCacheContents(folder(), "r1");
  ASSERT_TRUE(contents);
  EXPECT_EQ(contents->bundles, std::set<std::string>{"A.mlmodelc"});
  EXPECT_EQ(contents->files, (std::set<std::string>{"sub/notes.txt", "vocab.json"}));
  dir.write("repo/.vocastrand-revision", "r1\n");
  EXPECT_EQ(ModelCache::legacyCacheContents(folder(), "r1"), std::nullopt);

  const auto file = dir.write("blob.bin", "hello\n");
  const std::string sha = platform::crypto::sha256Hex("hello\n");
  const std::string blob = platform::crypto::gitBlobSHA1("hello\n");
  std::string upper = sha;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    RemoteFile remote;
    bool matches;
  };
  const Case cases[] = {
      {{"x", 6, RemoteFile::ContentID::lfsSHA256(sha)}, true},
      {{"x", -1, RemoteFile::ContentID::lfsSHA256(upper)}, true},
      {{"x", 6, RemoteFile::ContentID::gitBlobSHA1(blob)}, true},
      {{"x", 7, RemoteFile::ContentID::lfsSHA256(sha)}, false},
      {{"x", 6, RemoteFile::ContentID::lfsSHA256(sha.substr(1))}, false},
      {{"x", 6, RemoteFile::ContentID::lfsSHA256("g" + sha.substr(1))}, false},
      {{"x", 6, RemoteFile::ContentID::gitBlobSHA1(sha)}, false},
      {{"x", 6, std::nullopt}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(ModelCache::hasMatchingContent(c.remote, file), c.matches);
  EXPECT_FALSE(ModelCache::hasMatchingContent({"x", 6, RemoteFile::ContentID::lfsSHA256(sha)}, dir / "absent"));
}

TEST_F(ModelCacheTest, AdoptionOfAFolderThatIsItselfABundle) {
  const fs::path bundle = dir / "Model.mlmodelc";
  dir.write("Model.mlmodelc/coremldata.bin", "ok");
  dir.write("Model.mlmodelc/weights/w.bin", "changed");
  const std::vector<RemoteFile> listing = {
      {"coremldata.bin", 2, RemoteFile::ContentID::gitBlobSHA1(platform::crypto::gitBlobSHA1("ok"))},
      {"weights/w.bin", 8, RemoteFile::ContentID::lfsSHA256(platform::crypto::sha256Hex("original"))},
  };
  ModelCache::adoptLegacyCache(bundle, "r2", listing, std::nullopt);
  EXPECT_FALSE(fs::exists(bundle / "coremldata.bin")) << "one mismatch condemns the whole bundle";
  EXPECT_EQ(readFile(bundle / ".vocastrand-revision"), "r2\n");
}

TEST_F(ModelCacheTest, AdoptionStopsWhenAskedAndRemovesNothing) {
  dir.write("repo/kept.bin", "kept");
  dir.write("repo/stale.bin", "stale");
  const std::vector<RemoteFile> listing = {
      {"kept.bin", 4, RemoteFile::ContentID::lfsSHA256(platform::crypto::sha256Hex("kept"))}};
  std::stop_source stop;
  stop.request_stop();
  EXPECT_THROW(ModelCache::adoptLegacyCache(folder(), "r", listing, std::nullopt, stop.get_token()),
               platform::CancellationError);
  EXPECT_TRUE(fs::exists(folder() / "stale.bin"));
  EXPECT_FALSE(fs::exists(folder() / ".vocastrand-revision"));
  EXPECT_THROW(ModelCache::hasMatchingContent(listing[0], folder() / "kept.bin", stop.get_token()),
               platform::CancellationError);
  ModelCache::adoptLegacyCache(folder(), "r", listing, std::nullopt, std::stop_source().get_token());
  EXPECT_EQ(readFile(folder() / "kept.bin"), "kept");
  EXPECT_FALSE(fs::exists(folder() / "stale.bin"));
}

TEST_F(ModelCacheTest, AdoptionRefusesListedPathsOutsideTheFolder) {
  const auto outside = dir.write("outside.txt", "keep");
  dir.write("repo/a.txt", "a");
  EXPECT_THROW(ModelCache::adoptLegacyCache(folder(), "r", {{"../outside.txt", 4, std::nullopt}}, std::nullopt),
               DownloadError);
  EXPECT_EQ(readFile(outside), "keep");
  EXPECT_TRUE(fs::exists(folder() / "a.txt"));
}

TEST_F(ModelCacheTest, PresenceCompletenessAndLayout) {
  dir.write("repo/Good.mlmodelc/coremldata.bin", "x");
  dir.write("repo/Partial.mlmodelc/coremldata.bin", "x");
  dir.write("repo/Partial.mlmodelc/weights/w.bin.partial", "x");
  dir.write("repo/Etag.mlmodelc/coremldata.bin", "x");
  dir.write("repo/Etag.mlmodelc/w.bin.partial.etag", "x");
  dir.write("repo/Bare.mlmodelc/model.pt", "x");
  dir.write("repo/vocab.json", "{}");
  const std::set<std::string> names = {"Bare.mlmodelc", "Etag.mlmodelc", "Good.mlmodelc", "Missing.mlmodelc",
                                       "Partial.mlmodelc", "b.txt", "a.txt", "vocab.json"};
  EXPECT_EQ(ModelCache::incompleteFiles(folder(), names),
            (std::vector<std::string>{"Bare.mlmodelc", "Missing.mlmodelc", "Partial.mlmodelc", "a.txt", "b.txt"}));
  EXPECT_EQ(ModelCache::missingModels(folder(), names),
            (std::vector<std::string>{"Missing.mlmodelc", "a.txt", "b.txt"}));
  try {
    ModelCache::verifyModelsPresent(folder(), {"b.txt", "a.txt"});
    ADD_FAILURE();
  } catch (const DownloadError& error) {
    EXPECT_EQ(std::string(error.what()), "Model file not found: a.txt");
  }
  const std::pair<std::string, std::string> layouts[] = {
      {"Missing.mlmodelc", "Model file not found: Missing.mlmodelc"},
      {"vocab.json", "Model path is not a directory: vocab.json"},
      {"Bare.mlmodelc", "Missing coremldata.bin in model: Bare.mlmodelc"},
  };
  for (const auto& [name, message] : layouts) {
    try {
      ModelCache::validateCompiledModelLayout(folder() / name, name);
      ADD_FAILURE() << name;
    } catch (const platform::DomainError& error) {
      EXPECT_EQ(std::string(error.what()), message);
      EXPECT_EQ(error.domain(), platform::domains::cocoa);
    }
  }
  EXPECT_TRUE(logs.log->contains("Missing coremldata.bin in Bare.mlmodelc"));
  EXPECT_TRUE(ModelCache::isMissingFile(std::make_exception_ptr(platform::DomainError(platform::domains::cocoa, 4, "x"))));
  EXPECT_TRUE(ModelCache::isMissingFile(std::make_exception_ptr(platform::DomainError(
      "Other", 1, "x", std::make_exception_ptr(platform::DomainError(platform::domains::posix, ENOENT, "y"))))));
  EXPECT_FALSE(ModelCache::isMissingFile(std::make_exception_ptr(platform::DomainError(platform::domains::cocoa, 259, "x"))));
}

TEST_F(ModelCacheTest, DirectoryCreationPurgeAndUndersizedFiles) {
  dir.write("repo/blocker", "a file where a folder should be");
  ModelCache::createDirectoryRobustly(folder(), folder() / "blocker/inner");
  EXPECT_TRUE(fs::is_directory(folder() / "blocker/inner"));
  EXPECT_TRUE(logs.log->contains("Removing file blocking directory creation: " + (folder() / "blocker").string()));
  // The root and what lies outside it are never replaced, whatever blocks them.
  const auto rootFile = dir.write("fileroot", "keep");
  EXPECT_THROW(ModelCache::createDirectoryRobustly(rootFile, rootFile / "inner"), fs::filesystem_error);
  EXPECT_EQ(testsupport::readFile(rootFile), "keep");
  const auto outside = dir.write("outside", "keep");
  EXPECT_THROW(ModelCache::createDirectoryRobustly(folder(), outside / "inner"), std::invalid_argument);
  EXPECT_THROW(ModelCache::createDirectoryRobustly(folder(), folder() / "../outside/inner"), std::invalid_argument);
  EXPECT_EQ(testsupport::readFile(outside), "keep");

  dir.write("repo/a.bin", std::string(40, 'a'));
  dir.write("repo/big.bin", std::string(500, 'b'));
  const std::vector<RemoteFile> listing = {{"sub/a.bin", 100, std::nullopt}, {"sub/missing.bin", 100, std::nullopt},
                                           {"sub/zero.bin", 0, std::nullopt}, {"sub/unknown.bin", -1, std::nullopt},
                                           {"sub/big.bin", 100, std::nullopt}};
  EXPECT_EQ(ModelCache::undersizedFiles(listing, folder(), "sub"),
            (std::vector<std::string>{"a.bin (40/100 bytes)", "missing.bin (0/100 bytes)"}));

  ModelCache::purgeCorruptedCache(folder());
  EXPECT_FALSE(fs::exists(folder()));
  EXPECT_TRUE(logs.log->contains("Successfully deleted corrupted cache at " + folder().string()));
  const auto lines = logs.log->lines().size();
  ModelCache::purgeCorruptedCache(folder());
  EXPECT_EQ(logs.log->lines().size(), lines) << "nothing to delete, nothing said";
}

}  // namespace
