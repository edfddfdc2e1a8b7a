#include "speech/rivaru/RivaruAneResourceDownloader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "speech/frontend/TTS/G2P/G2PModel.hpp"
#include "speech/frontend/TTS/RivaruAne/G2P/English/RivaruAneEnglishPhonemizer.hpp"
#include "speech/frontend/TTS/Shared/LexiconAssetCache.hpp"
#include "speech/models/DownloadTypes.hpp"
#include "speech/models/HFClient.hpp"
#include "tests/speech/frontend/G2PTestModels.hpp"
#include "tests/support/FakeHub.hpp"
#include "tests/support/Network.hpp"
#include "tests/support/RecordingLog.hpp"
#include "tests/support/TempDir.hpp"

namespace {

namespace fs = std::filesystem;
namespace downloader = vocastrand::rivaru::RivaruAneResourceDownloader;
using testsupport::readFile;

const std::string repo = "Orvantide/rivaru-82m-coreml";

// Puts every file below `folder` on the hub under `prefix`.
void publish(const testsupport::FakeHub& hub, const fs::path& folder, const std::string& prefix) {
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    hub.addFile(repo, prefix + "/" + entry.path().lexically_relative(folder).string(), readFile(entry.path()));
  }
}

class RivaruAneResourceDownloaderTest : public ::testing::Test {
 protected:
  RivaruAneResourceDownloaderTest()
      : registry("REGISTRY_URL", hub.baseURL().c_str()),
        cache("XDG_CACHE_HOME", (dir.path() / "cache").c_str()),
        ci("CI", nullptr) {}

  fs::path models() const { return dir.path() / "models"; }
  fs::path rivaru() const { return models() / "rivaru"; }
  size_t resolveRequests(const std::string& containing = "") const {
    size_t count = 0;
    for (const auto& request : hub.requests()) {
      count += request.path.find("/resolve/") != std::string::npos && request.path.find(containing) != std::string::npos;
    }
    return count;
  }
  // The English G2P files (tiny working networks) and two multilingual bundles on the hub.
  void publishG2PAssets() {
    testsupport::TempDir staging;
    g2ptest::writeEnglishModels(staging.path());
    g2ptest::writeMultilingualEncoder(staging.path());
    g2ptest::writeEchoDecoder(staging.path());
    for (const char* name : {"G2PEncoder.mlmodelc", "G2PDecoder.mlmodelc", "MultilingualG2PEncoder.mlmodelc",
                             "MultilingualG2PDecoder.mlmodelc"}) {
      publish(hub, staging.path() / name, name);
    }
    hub.addFile(repo, "g2p_vocab.json", readFile(staging.path() / "g2p_vocab.json"));
  }

  testsupport::FakeHub hub;
  testsupport::TempDir dir;
  testsupport::ScopedEnv registry;
  testsupport::ScopedEnv cache;
  testsupport::ScopedEnv ci;
  testsupport::RecordingLog log;
};

TEST_F(RivaruAneResourceDownloaderTest, EnglishLexiconIsFetchedOnceIntoTheSharedFolder) {
  hub.addFile(repo, "us_lexicon_cache.json", R"({"lower": {"hello": ["h"]}, "caseSensitive": {}})");
  EXPECT_EQ(downloader::ensureEnglishLexicon(models()), rivaru());
  EXPECT_EQ(readFile(rivaru() / "us_lexicon_cache.json"), R"({"lower": {"hello": ["h"]}, "caseSensitive": {}})");
  EXPECT_EQ(hub.requestsFor(hub.resolvePath(repo, "us_lexicon_cache.json")).size(), 1u);

  hub.clearLog();
  EXPECT_EQ(downloader::ensureEnglishLexicon(models()), rivaru());
  EXPECT_TRUE(hub.requests().empty());

  // Without a folder the cache root's Models folder is used.
  EXPECT_EQ(downloader::ensureEnglishLexicon(), dir.path() / "cache" / "vocastrand" / "Models" / "rivaru");
  EXPECT_TRUE(fs::exists(dir.path() / "cache" / "vocastrand" / "Models" / "rivaru" / "us_lexicon_cache.json"));
}

TEST_F(RivaruAneResourceDownloaderTest, EnglishLexiconFailuresWarnAndAnswerNothing) {
  EXPECT_EQ(downloader::ensureEnglishLexicon(models()), std::nullopt);
  EXPECT_TRUE(fs::is_directory(rivaru()));  // the folder is made before the fetch
  EXPECT_FALSE(fs::exists(rivaru() / "us_lexicon_cache.json"));
  EXPECT_EQ(log.messages("RivaruAneResourceDownloader").back(),
            "English lexicon cache unavailable (Unexpected response (status 404) while downloading "
            "us_lexicon_cache.json) — falling back to BART G2P only");

  testsupport::ScopedEnv unreachable("REGISTRY_URL",
                                     ("http://127.0.0.1:" + std::to_string(testsupport::freeLoopbackPort())).c_str());
  EXPECT_EQ(downloader::ensureEnglishLexicon(models()), std::nullopt);
  const std::string warning = log.messages("RivaruAneResourceDownloader").back();
  EXPECT_TRUE(warning.starts_with("English lexicon cache unavailable (")) << warning;
  EXPECT_TRUE(warning.ends_with(") — falling back to BART G2P only")) << warning;
}

TEST_F(RivaruAneResourceDownloaderTest, G2PAssetsComeAsOneSetWhenAnyFileIsMissing) {
  publishG2PAssets();
  std::mutex mutex;
  std::vector<double> fractions;
  downloader::ensureG2PAssets(models(), [&](const vocastrand::models::DownloadProgress& progress) {
    std::lock_guard lock(mutex);
    fractions.push_back(progress.fractionCompleted);
  });
  for (const char* name : {"g2p_vocab.json", "G2PEncoder.mlmodelc/model.pt", "G2PEncoder.mlmodelc/coremldata.bin",
                           "G2PDecoder.mlmodelc/model.pt"}) {
    EXPECT_TRUE(fs::exists(rivaru() / name)) << name;
  }
  EXPECT_FALSE(fractions.empty());
  EXPECT_GT(resolveRequests(), 0u);
  const auto lines = log.messages("RivaruAneResourceDownloader");
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Downloading shared rivaru G2P assets from HuggingFace..."), 1);

  hub.clearLog();
  downloader::ensureG2PAssets(models());
  EXPECT_TRUE(hub.requests().empty());  // everything present: no network

  fs::remove(rivaru() / "g2p_vocab.json");
  downloader::ensureG2PAssets(models());
  EXPECT_EQ(resolveRequests("g2p_vocab.json"), 1u);
  EXPECT_TRUE(fs::exists(rivaru() / "g2p_vocab.json"));
}

TEST_F(RivaruAneResourceDownloaderTest, MultilingualBundlesAreFetchedWhenIncomplete) {
  publishG2PAssets();
  downloader::ensureMultilingualG2PAssets(models());
  for (const char* bundle : {"MultilingualG2PEncoder.mlmodelc", "MultilingualG2PDecoder.mlmodelc"}) {
    EXPECT_TRUE(fs::exists(rivaru() / bundle / "model.pt")) << bundle;
    EXPECT_TRUE(fs::exists(rivaru() / bundle / "coremldata.bin")) << bundle;
  }

  hub.clearLog();
  downloader::ensureMultilingualG2PAssets(models());
  EXPECT_TRUE(hub.requests().empty());

  // A bundle without its program is incomplete and comes again; the other is left alone.
  EXPECT_EQ(log.messages("RivaruAneResourceDownloader"),
            (std::vector<std::string>{"Downloading MultilingualG2PDecoder.mlmodelc from HuggingFace...",
                                      "Downloading MultilingualG2PEncoder.mlmodelc from HuggingFace..."}));
  fs::remove(rivaru() / "MultilingualG2PEncoder.mlmodelc" / "model.pt");
  downloader::ensureMultilingualG2PAssets(models());
  EXPECT_EQ(resolveRequests("MultilingualG2PEncoder.mlmodelc/model.pt"), 1u);
  EXPECT_EQ(resolveRequests("MultilingualG2PDecoder.mlmodelc"), 0u);
  EXPECT_TRUE(fs::exists(rivaru() / "MultilingualG2PEncoder.mlmodelc" / "model.pt"));
}

// Offline mode stops the model-set downloads, not the single-file fetch of the lexicon.
TEST_F(RivaruAneResourceDownloaderTest, OfflineModeFailsModelSetsButNotTheLexicon) {
  publishG2PAssets();
  hub.addFile(repo, "us_lexicon_cache.json", "{}");
  struct Offline {
    Offline() { vocastrand::models::HFClient::setOfflineMode(true); }
    ~Offline() { vocastrand::models::HFClient::setOfflineMode(false); }
  } offline;
  EXPECT_THROW(downloader::ensureG2PAssets(models()), vocastrand::models::DownloadError);
  EXPECT_THROW(downloader::ensureMultilingualG2PAssets(models()), vocastrand::models::DownloadError);
  EXPECT_EQ(resolveRequests(), 0u);
  EXPECT_EQ(downloader::ensureEnglishLexicon(models()), rivaru());
}

// The English front end as an engine sets it up: fetch the lexicon and the G2P set, load the
// lexicon, and phonemize with the G2P model as the fallback for unknown words.
TEST_F(RivaruAneResourceDownloaderTest, DownloadedAssetsDriveTheEnglishFrontEnd) {
  publishG2PAssets();
  hub.addFile(repo, "us_lexicon_cache.json",
              R"({"lower": {"hello": ["h", "ə", "l", "O"]}, "caseSensitive": {"U": ["j", "u"], "S": ["ɛ", "s"]}})");
  downloader::ensureG2PAssets(models());
  const auto folder = downloader::ensureEnglishLexicon(models());
  ASSERT_TRUE(folder);

  vocastrand::frontend::LexiconAssetCache lexicon;
  lexicon.ensureLoaded(*folder, {"h", "ə", "l", "O", "j", "u", "ɛ", "s"});
  const auto tables = lexicon.lexicons();
  auto g2p = vocastrand::frontend::G2PModel::shared(models());
  g2p->ensureModelsAvailable();
  const vocastrand::frontend::RivaruAneEnglishPhonemizer phonemizer(tables.word, tables.caseSensitive, {}, {".", ","});
  const std::string phonemes =
      phonemizer.phonemize("Hello, US zorbl.", [&](const std::string& key) { return g2p->phonemize(key); });
  EXPECT_EQ(phonemes, "həlO, ju ɛs ZORBL.");
}

}  // namespace
