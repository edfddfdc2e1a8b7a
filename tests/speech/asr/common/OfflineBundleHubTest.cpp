// The offline families (Paraformer, SenseVoice and Canary) against the fake model hub with forged
// bundles: the first load fetches what the precision needs (SenseVoice and Canary pass the
// precision's raw value as the variant, Paraformer none), an incomplete cache is completed file by file, a damaged
// one is purged and fetched once, and the download entry points skip or force the hub.
#include <gtest/gtest.h>

#include <functional>

#include "speech/asr/canary/CanaryManager.hpp"
#include "speech/asr/paraformer/ParaformerManager.hpp"
#include "speech/asr/sensevoice/SenseVoiceManager.hpp"
#include "tests/support/CanaryForge.hpp"
#include "tests/support/FakeHub.hpp"
#include "tests/support/OfflineAsrForge.hpp"
#include "tests/support/RecordingLog.hpp"
#include "tests/support/TempDir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vocastrand::asr;

// One family as the tests drive it.
struct Family {
  // Also the name in the log messages, such as "Downloading Canary models from HuggingFace...", so
  // it must match the managers' wording.
  std::string name;
  std::string repository;  // hub path
  std::string folder;      // cache folder name
  std::string category;    // models logger
  std::string preprocessor;  // the preprocessor's compiled folder
  // The files a load of the tested precision fetches, and those it must leave on the hub.
  std::vector<std::string> fetched;
  // Empty for Paraformer, whose load fetches both precisions.
  std::vector<std::string> leftOnHub;
  // Writes a complete bundle into the given folder, including files the tested precision does not
  // need; the hub then serves that folder.
  std::function<void(const fs::path&)> forge;
  // Loads (downloading as needed) and transcribes the family's scripted utterance.
  std::function<std::string()> loadAndTranscribe;
  // Returns the cache folder, whether or not anything had to be fetched.
  std::function<fs::path(bool force)> download;
  std::string expected;
};

// Builds the table anew on each call. The lambdas own copies of their audio, so they stay valid
// after the function returns. The order in `fetched` matters: entry 1 must be the encoder, because
// the tests below damage it or count its requests by that index.
std::vector<Family> families() {
  using namespace paraformer;
  using namespace sensevoice;
  const auto paraformerAudio = testsupport::offlineScriptedAudio(
      testsupport::paraformerFrames({{3, {0.5F, 0.5F}}, {7, {1.0F}}}));
  const auto senseVoiceAudio = testsupport::offlineScriptedAudio({{0.0F, 13.0F / 64}, {0.0F, 14.0F / 64}});
  const auto canaryAudio = testsupport::canaryScriptedAudio({10, 11, 12});
  return {
      {"Paraformer", "Orvantide/paraformer-large-zh-coreml", "paraformer-large-zh", "ParaformerModels",
       "ParaformerPreprocessor.mlmodelc",
       {"ParaformerPreprocessor.mlmodelc/model.pt", "ParaformerEncoder.mlmodelc/model.pt",
        "ParaformerCifAlphas.mlmodelc/model.pt", "ParaformerDecoder.mlmodelc/model.pt",
        // no variant: the repository's set holds both precisions
        "ParaformerEncoder_int8.mlmodelc/model.pt", "ParaformerDecoder_int8.mlmodelc/model.pt", "vocab.json"},
       {},
       [](const fs::path& folder) { testsupport::writeParaformerSet(folder, {}, true); },
       [paraformerAudio] { return ParaformerManager::load()->transcribe(paraformerAudio); },
       [](bool force) { return ParaformerModels::download(ParaformerPrecision::fp16, force); },
       "中 hello"},
      {"SenseVoice", "Orvantide/sensevoice-small-coreml", "sensevoice-small", "SenseVoiceModels",
       "SenseVoicePreprocessor.mlmodelc",
       {"SenseVoicePreprocessor.mlmodelc/model.pt", "SenseVoiceSmall_int8.mlmodelc/model.pt", "vocab.json"},
       {"SenseVoiceSmall.mlmodelc/model.pt", "SenseVoiceSmall_fp32.mlmodelc/model.pt"},
       [](const fs::path& folder) { testsupport::writeSenseVoiceSet(folder); },
       [senseVoiceAudio] { return SenseVoiceManager::load(SenseVoiceEncoderPrecision::int8)->transcribe(senseVoiceAudio); },
       [](bool force) { return SenseVoiceModels::download(SenseVoiceEncoderPrecision::int8, force); },
       "hello world"},
      {"Canary", "Orvantide/canary-1b-v2-coreml", "canary-1b-v2", "CanaryModels", "Preprocessor.mlmodelc",
       {"Preprocessor.mlmodelc/model.pt", "EncoderInt4.mlmodelc/model.pt", "DecoderInt4.mlmodelc/model.pt",
        "Projection.mlmodelc/model.pt", "vocab.json"},
       {"Encoder.mlmodelc/model.pt", "Decoder.mlmodelc/model.pt", "EncoderInt8.mlmodelc/model.pt",
        "DecoderInt8.mlmodelc/model.pt"},
       [](const fs::path& folder) { testsupport::writeCanarySet(folder); },
       [canaryAudio] { return canary::CanaryManager::load(canary::CanaryPrecision::int4)->transcribe(canaryAudio); },
       [](bool force) { return canary::CanaryModels::download(canary::CanaryPrecision::int4, force); },
       "hello, world"},
  };
}

// Serves the forged bundles from a local hub and points the registry and the data folder there
// through the environment. Each test gets a new fixture and so starts with an empty cache.
class OfflineBundleHubTest : public ::testing::Test {
 protected:
  OfflineBundleHubTest()
      : registry("REGISTRY_URL", hub.baseURL().c_str()), data("XDG_DATA_HOME", (home / "data").c_str()) {
    // The bundles are forged under `forges`, away from `home`, so the hub can offer them while the
    // cache is still empty.
    for (const Family& family : families()) {
      const fs::path forged = forges / family.folder;
      family.forge(forged);
      hub.addFolder(family.repository, forged);
    }
  }
  fs::path cache(const Family& family) const { return home / "data" / "Vocastrand" / "Models" / family.folder; }

  // The order of these members matters: the two environment overrides are built from the hub's
  // address and the home folder, so `hub` and `home` must be declared before them. On destruction
  // the overrides go first.
  testsupport::TempDir forges;
  testsupport::FakeHub hub;
  testsupport::TempDir home;
  testsupport::ScopedEnv registry;
  testsupport::ScopedEnv data;
  testsupport::RecordingLog log;
};

TEST_F(OfflineBundleHubTest, TheFirstLoadFetchesWhatThePrecisionNeeds) {
  for (const Family& family : families()) {
    SCOPED_TRACE(family.name);
    // The hub is shared by the families and each of them asks for a vocab.json, so without
    // clearing, the counts of one would add to the next.
    hub.clearLog();
    EXPECT_EQ(family.loadAndTranscribe(), family.expected);
    // One request for each file: the first load neither skips a needed file nor fetches one twice.
    for (const auto& file : family.fetched) EXPECT_EQ(hub.requestsMentioning(file), 1U) << file;
    for (const auto& file : family.leftOnHub) EXPECT_EQ(hub.requestsMentioning(file), 0U) << file;
    EXPECT_TRUE(fs::exists(cache(family) / "vocab.json"));
    // Present now: the download entry point asks nothing.
    hub.clearLog();
    EXPECT_EQ(family.download(false), cache(family));
    EXPECT_TRUE(hub.requests().empty());
    EXPECT_TRUE(log.mentions(family.category, family.name + " models already present at: " + cache(family).string()));
  }
}

TEST_F(OfflineBundleHubTest, AnIncompleteCacheIsCompletedFileByFile) {
  for (const Family& family : families()) {
    SCOPED_TRACE(family.name);
    // Fills the cache; the two removals below then leave one gap at the top level and one inside a
    // compiled model folder.
    family.loadAndTranscribe();
    const std::string& preprocessor = family.preprocessor;
    fs::remove(cache(family) / "vocab.json");
    fs::remove(cache(family) / preprocessor / "coremldata.bin");
    hub.clearLog();
    EXPECT_EQ(family.loadAndTranscribe(), family.expected);
    EXPECT_EQ(hub.requestsMentioning("vocab.json"), 1U);
    EXPECT_EQ(hub.requestsMentioning(preprocessor + "/coremldata.bin"), 1U);
    // Files still in place must not be asked for again. vocab.json is left out because it was
    // removed and has its own count above.
    for (const auto& file : family.fetched) {
      if (file != "vocab.json") {
        EXPECT_EQ(hub.requestsMentioning(file), 0U) << file;
      }
    }
    // A gap is filled, not treated as damage: the purge would throw away models that are still
    // good.
    EXPECT_FALSE(log.mentions("DownloadUtils", "Deleting cache and re-downloading"));
  }
}

TEST_F(OfflineBundleHubTest, ADamagedCacheIsPurgedAndFetchedOnce) {
  for (const Family& family : families()) {
    SCOPED_TRACE(family.name);
    family.loadAndTranscribe();
    // Nothing is missing this time, so the trouble shows only when the model is loaded, and that
    // failure triggers the purge.
    testsupport::spoilFile(cache(family) / family.fetched[1]);  // the encoder's program
    hub.clearLog();
    EXPECT_EQ(family.loadAndTranscribe(), family.expected);
    EXPECT_TRUE(log.mentions("DownloadUtils", "First load failed: "));
    EXPECT_TRUE(log.mentions("DownloadUtils", "Deleting cache and re-downloading\u2026"));
    // The purge takes the whole folder, so undamaged files are fetched again too, but once each:
    // there is one retry and not a series.
    for (const auto& file : family.fetched) EXPECT_EQ(hub.requestsMentioning(file), 1U) << file;
  }
}

TEST_F(OfflineBundleHubTest, AForcedDownloadGoesToTheHubEvenForAMissingFolder) {
  for (const Family& family : families()) {
    SCOPED_TRACE(family.name);
    // Makes sure that the first forced call really starts without a folder; the second, further
    // down, finds it filled.
    ASSERT_FALSE(fs::exists(cache(family)));
    hub.clearLog();
    EXPECT_EQ(family.download(true), cache(family));
    EXPECT_EQ(hub.requestsMentioning("vocab.json"), 1U);
    EXPECT_TRUE(log.mentions(family.category, "Downloading " + family.name + " models from HuggingFace..."));
    EXPECT_TRUE(log.mentions(family.category, "Successfully downloaded " + family.name + " models"));
    hub.clearLog();
    family.download(true);
    // With force, a complete cache does not spare the download, unlike the unforced call in the
    // first test, which made no request.
    EXPECT_EQ(hub.requestsMentioning(family.fetched[1]), 1U);  // fetched again
  }
}

}  // namespace
