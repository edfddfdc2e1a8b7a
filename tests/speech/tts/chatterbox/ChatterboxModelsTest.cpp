// The model set's cache, repository download, single auxiliary fetches and their one repair,
// against the fake hub.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <filesystem>
#include <fstream>

#include "speech/foundation/AppLogger.hpp"
#include "speech/models/AssetDownloader.hpp"
#include "speech/models/HFClient.hpp"
#include "speech/tts/chatterbox/ChatterboxError.hpp"
#include "speech/tts/chatterbox/ChatterboxManager.hpp"
#include "speech/tts/chatterbox/ChatterboxModels.hpp"
#include "speech/tts/chatterbox/ChatterboxNanoManager.hpp"
#include "tests/support/ChatterboxForge.hpp"
#include "tests/support/FakeHub.hpp"
#include "tests/support/RecordingLog.hpp"
#include "tests/support/TempDir.hpp"
#include "tests/support/Thrown.hpp"

namespace {

using namespace vocastrand::tts::chatterbox;
namespace fs = std::filesystem;
namespace models = vocastrand::models;
const std::string kRepo = testsupport::chatterboxRemotePath;
// The tests pick these by position: 0 is the tables, 1 the default voice, 2 the tokenizer.
// Reordering them would make the tests below remove or corrupt a different file than they mean to.
const std::string auxFiles[] = {"tables/tables.safetensors", "tables/voice-default.safetensors",
                                "tokenizer/grapheme_mtl_merged_expanded_v1.json"};

class ChatterboxModelsTest : public ::testing::Test {
 protected:
  // Offline mode is static state that outlives the fixture. Resetting it here also covers a test
  // that left early on a failed ASSERT; otherwise the next test would run offline.
  void TearDown() override { models::ModelHub::setOfflineMode(false); }
  // The folder that load() uses under the cache root. Files have to be written here to count as
  // cached.
  fs::path repo() const { return cacheRoot.path() / "chatterbox-multilingual"; }
  // Publishes the forged models and, when asked, the auxiliary files.
  void publish(bool withAux) const {
    testsupport::writeChatterboxModels(published.path());
    // Without this step the hub serves the models but has none of the files in auxFiles, which is
    // how the 404 test gets its failure.
    if (withAux) testsupport::writeChatterboxAuxFiles(published.path());
    hub.addFolder(kRepo, published.path());
  }
  // Whether the model set logged exactly `text`.
  bool logged(const std::string& text) const {
    const auto messages = log.messages("ChatterboxModels");
    return std::find(messages.begin(), messages.end(), text) != messages.end();
  }
  // Counts the requests the hub recorded for one file: 0 shows the cached copy was left alone, 1
  // that it was fetched without a repeat.
  std::size_t fetched(const std::string& file) const { return hub.requestsFor(hub.resolvePath(kRepo, file)).size(); }

  testsupport::FakeHub hub;
  testsupport::TempDir published;
  testsupport::TempDir cacheRoot;
  testsupport::RecordingLog log;
  // Must stay declared after the hub, since members are initialised in declaration order and this
  // one reads the hub's address. It is also destroyed before the hub.
  testsupport::ScopedEnv registry{"REGISTRY_URL", hub.baseURL().c_str()};
  testsupport::ScopedLogLevel debugLines{vocastrand::AppLogger::Level::debug};
};

TEST_F(ChatterboxModelsTest, ACompleteCacheLoadsWithoutAnyRequest) {
  testsupport::writeChatterboxRepository(repo());
  const auto set = ChatterboxModels::load(cacheRoot.path());
  // Nothing was published in this test, so a complete cache is the only source that load() can
  // draw on.
  EXPECT_TRUE(hub.requests().empty());
  EXPECT_EQ(set.repoDir, repo());
  EXPECT_EQ(set.tables->speechEmb.rows, 8194);
  EXPECT_EQ(set.voice->condEmb.rows, 34);
  EXPECT_EQ(set.decode->makeState()->stateNames().size(), 60u);
  EXPECT_EQ(set.prefill->configuration().computeUnits, platform::ml::MLComputeUnits::cpuAndGPU);
  EXPECT_TRUE(logged("Chatterbox assets found in cache at " + repo().string()));
}

TEST_F(ChatterboxModelsTest, AMissingVoiceRunsTheRepositoryDownloadThenFetchesOnlyIt) {
  publish(true);
  testsupport::writeChatterboxRepository(repo());
  fs::remove(repo() / auxFiles[1]);
  // The registry address carries credentials: the fetch's log line shows them masked.
  const std::string base = hub.baseURL();
  const std::string withUser = "http://reader:s3cret@" + base.substr(std::string("http://").size());
  // Overrides the fixture's registry address for the rest of this test. As a local it is destroyed
  // before the fixture's own setting, so the two unwind in the right order.
  testsupport::ScopedEnv credentials("REGISTRY_URL", withUser.c_str());
  const auto set = ChatterboxModels::load(cacheRoot.path());
  // The hub offers all three files, so one request for the voice and none for the others shows
  // that the choice follows what is absent from the cache.
  EXPECT_EQ(fetched(auxFiles[1]), 1u);
  EXPECT_EQ(fetched(auxFiles[0]), 0u);
  EXPECT_EQ(fetched(auxFiles[2]), 0u);
  EXPECT_EQ(set.voice->promptTokens.size(), 10u);
  // Only the password is replaced; the user name and the whole path stay readable in the line.
  const std::string line = "Fetching chatterbox tables/voice-default.safetensors from http://reader:***@" +
                           base.substr(std::string("http://").size()) + "/" + kRepo +
                           "/resolve/main/tables/voice-default.safetensors";
  EXPECT_TRUE(logged(line));
  // Goes through the whole log instead of one category, so a password written by another
  // component, such as the downloader, would also be caught.
  for (const auto& record : log.records()) EXPECT_EQ(record.message.find("s3cret"), std::string::npos) << record.message;
  EXPECT_TRUE(logged("Downloading Chatterbox Multilingual CoreML assets from HuggingFace\u2026"));
}

TEST_F(ChatterboxModelsTest, AnUndersizedSpeechTableIsFetchedAgainOnceWithTheOtherAuxFiles) {
  publish(true);
  testsupport::ChatterboxForgeOptions bad;
  // 6562 rows instead of 8194: the file is present and readable, so it passes for cached and is
  // only rejected when its dimensions are checked.
  bad.speechEmbRows = 6562;
  testsupport::writeChatterboxRepository(repo(), bad);
  const auto set = ChatterboxModels::load(cacheRoot.path());
  EXPECT_EQ(set.tables->speechEmb.rows, 8194);
  // The repair does not single out the bad file: the intact voice and tokenizer are fetched again
  // too. A count of exactly 1 also shows that the repair ran once and did not loop.
  for (const auto& file : auxFiles) EXPECT_EQ(fetched(file), 1u) << file;
  EXPECT_TRUE(logged(
                           "Aux assets failed to load (Chatterbox asset is malformed: tables dimensions mismatch); "
                           "re-fetching"));
}

TEST_F(ChatterboxModelsTest, OfflineACorruptTokenizerIsReportedAndKept) {
  testsupport::writeChatterboxRepository(repo());
  // This is well-formed JSON whose id is a string, so the failure comes from the vocabulary check
  // and not from the JSON parser. The temporary stream closes at the end of the statement, so the
  // text is on disk before load() reads it.
  std::ofstream(repo() / auxFiles[2], std::ios::trunc) << R"({"model": {"vocab": {"a": "one"}}})";
  models::ModelHub::setOfflineMode(true);
  const auto error = testsupport::thrownBy<ChatterboxError>([&] { (void)ChatterboxModels::load(cacheRoot.path()); });
  ASSERT_TRUE(error);
  // The caller gets the original cause, not a message about being offline; that part goes to the
  // log.
  EXPECT_EQ(std::string(error->what()),
            "Chatterbox asset is malformed: tokenizer json: non-integer id for vocab entry 'a'");
  // Offline there is no way to get a deleted file back, so the corrupt tokenizer and its two
  // healthy neighbours must all survive.
  for (const auto& file : auxFiles) EXPECT_TRUE(fs::exists(repo() / file)) << file;
  EXPECT_TRUE(hub.requests().empty());
  EXPECT_TRUE(logged("Offline mode: aux assets failed to load and re-fetch blocked. "
                                               "Chatterbox asset is malformed: tokenizer json: non-integer id for "
                                               "vocab entry 'a'"));
}

TEST_F(ChatterboxModelsTest, AnAuxFileTheHubDoesNotHaveFailsWithItsStatus) {
  publish(false);
  testsupport::writeChatterboxRepository(repo());
  fs::remove(repo() / auxFiles[0]);
  // The download error comes through with its own type and status; it is not wrapped in a
  // ChatterboxError.
  const auto error =
      testsupport::thrownBy<models::AssetDownloader::Error>([&] { (void)ChatterboxModels::load(cacheRoot.path()); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->assetDescription(), "chatterbox tables/tables.safetensors");
  EXPECT_EQ(error->statusCode(), 404);
  EXPECT_EQ(std::string(error->what()),
            "Unexpected response (status 404) while downloading chatterbox tables/tables.safetensors");
  // Nothing may be left under the final name, because a stray error body there would look like a
  // cached file to the next load.
  EXPECT_FALSE(fs::exists(repo() / auxFiles[0]));
}

TEST_F(ChatterboxModelsTest, AManagerWhoseDownloadFailedTriesAgainAndThenKeepsItsModels) {
  ChatterboxManager manager(cacheRoot.path());
  // A failed attempt must leave the manager unloaded and reusable; the same object is initialised
  // again below once the repository exists.
  EXPECT_ANY_THROW(manager.initialize());  // the hub has no such repository yet
  EXPECT_FALSE(manager.isLoaded());
  publish(true);
  std::vector<double> fractions;
  manager.initialize([&](const models::DownloadProgress& progress) { fractions.push_back(progress.fractionCompleted); });
  EXPECT_TRUE(manager.isLoaded());
  EXPECT_FALSE(fractions.empty());
  for (const auto& file : auxFiles) EXPECT_EQ(fetched(file), 1u) << file;
  // Clears the hub's record of the downloads above, so that the empty list below speaks for the
  // third initialize() alone.
  hub.clearLog();
  manager.initialize();
  EXPECT_TRUE(hub.requests().empty());
  const auto messages = log.messages("ChatterboxManager");
  // The message log was not cleared, so a count of 1 covers all three calls: neither the failed
  // one nor the repeated one reported ready.
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "Chatterbox Multilingual models ready"), 1);
}

// Both managers refuse a sampling setting no sampler can use before any work: nothing is loaded or
// asked of the hub, and the error names the setting instead of failing later for another reason
// (a NaN temperature or penalty made every draw an id that is neither a speech token nor the
// stop token, and the generation ran to its step limit).
TEST_F(ChatterboxModelsTest, ManagersRefuseUnusableSamplingSettingsBeforeAnyWork) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  ChatterboxManager multilingual(cacheRoot.path());
  ChatterboxNanoManager nano(vocastrand::tts::ChatterboxNanoOutputCapacity::standard, cacheRoot.path());
  const auto speak = [&](float cfg, float temperature, float penalty, float minP, float topP) {
    // The numbers are copied because the returned lambda runs after speak() has returned and its
    // parameters are gone. The manager is captured by reference, so the checks at the end look at
    // the same object.
    return [=, &multilingual] { (void)multilingual.synthesize("Hi", "en", cfg, temperature, penalty, minP, topP, 1); };
  };
  // The order here is temperature, topP, penalty, unlike speak(), where the penalty comes before
  // minP and topP.
  const auto speakNano = [&](float temperature, float topP, float penalty) {
    return [=, &nano] { (void)nano.synthesize("Hi", temperature, 1000, topP, penalty, 1); };
  };
  struct Case {
    std::function<void()> call;
    std::string problem;
  };
  // Each case spoils one setting and keeps the others valid, so the message can only come from
  // that one. The limits differ: a temperature of 0 is within its stated range, while a penalty of
  // 0 is refused.
  const std::vector<Case> cases{
      {speak(nan, 0.8F, 2.0F, 0.05F, 1.0F), "cfgWeight must be a finite number, got nan"},
      {speak(0.5F, nan, 2.0F, 0.05F, 1.0F), "temperature must be a finite number of at least 0, got nan"},
      {speak(0.5F, -0.5F, 2.0F, 0.05F, 1.0F), "temperature must be a finite number of at least 0, got -0.5"},
      {speak(0.5F, 0.8F, nan, 0.05F, 1.0F), "repetitionPenalty must be a finite number greater than 0, got nan"},
      {speak(0.5F, 0.8F, 0.0F, 0.05F, 1.0F), "repetitionPenalty must be a finite number greater than 0, got 0.0"},
      {speak(0.5F, 0.8F, 2.0F, 1.5F, 1.0F), "minP must be a finite number from 0 to 1, got 1.5"},
      {speak(0.5F, 0.8F, 2.0F, 0.05F, inf), "topP must be a finite number from 0 to 1, got inf"},
      {speakNano(nan, 0.95F, 1.2F), "temperature must be a finite number of at least 0, got nan"},
      {speakNano(0.8F, -0.1F, 1.2F), "topP must be a finite number from 0 to 1, got -0.1"},
      {speakNano(0.8F, 0.95F, -1.2F), "repetitionPenalty must be a finite number greater than 0, got -1.2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.problem);
    const auto error = testsupport::thrownBy<ChatterboxError>(c.call);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), ChatterboxErrorKind::processingFailed);
    EXPECT_EQ(std::string(error->what()), "Chatterbox synthesis failed: " + c.problem);
  }
  // The cache root is empty, so loading either manager would have to ask the hub; the empty
  // request list therefore covers the nano manager as well.
  EXPECT_FALSE(multilingual.isLoaded());
  EXPECT_TRUE(hub.requests().empty());
}

}  // namespace
