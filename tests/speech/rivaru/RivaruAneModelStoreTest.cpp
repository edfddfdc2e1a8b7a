// The model store over a tiny forged v3 set and legacy set, with asset layers the test controls:
// one shared load for concurrent callers, a fresh load after a failure, cancellation before the
// commit, the v3 routing rule, voice packs read once, the v3 run and its result.

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <regex>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/core/DomainError.hpp"
#include "platform/core/SystemVersion.hpp"
#include "speech/rivaru/RivaruAneError.hpp"
#include "speech/rivaru/RivaruAneModelStore.hpp"
#include "tests/support/RecordingLog.hpp"
#include "tests/support/RivaruForge.hpp"
#include "tests/support/ScopedLocale.hpp"
#include "tests/support/TempDir.hpp"
#include "tests/support/Thrown.hpp"

namespace vocastrand::rivaru {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::thrownBy;

// A voice pack whose every row is `s0` in its first prosody value and `t0` in its first timbre
// value, zeros elsewhere.
std::string packBytes(float t0, float s0) {
  // The pack is one flat array of 510 rows of 256 floats, so row r starts at r * 256 with its
  // timbre half and reaches its prosody half 128 values later. Row 5, for example, has t0 at index
  // 1280 and s0 at 1408. Because the rows are identical, a test gets the same values whichever row
  // it slices.
  std::vector<float> values(510 * 256, 0.0f);
  for (int row = 0; row < 510; ++row) {
    values[row * 256] = t0;
    values[row * 256 + 128] = s0;
  }
  return RivaruAneVoicePack(values).binaryData();
}

// The parent folders are made first because an output stream does not create them. The stream is a
// temporary, so it is flushed and closed before the function returns and the file can be read at
// once.
void writeFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// One forged v3 folder and one legacy folder for the whole suite.
class RivaruAneModelStoreTest : public ::testing::Test {
 protected:
  // Runs once, before the first test. folders_ has to be set first, because v3Root and legacyRoot
  // read it. The tests share these folders, so a test that needs a damaged set works on its own
  // copy.
  static void SetUpTestSuite() {
    folders_ = new testsupport::TempDir("rivaru-store");
    const fs::path v3 = v3Root();
    testsupport::writeV3ModelSet(v3);
    nlohmann::json vocab;
    // Maps the letters a to z to the ids 1 to 26, so id 3 gives 'a' + 2, the key "c". The legacy
    // test expects these 26 entries in its log line.
    for (int id = 1; id <= 26; ++id) vocab[std::string(1, char('a' + id - 1))] = id;
    writeFile(v3 / "vocab.json", vocab.dump());
    writeFile(v3 / "voices" / "af_heart.bin", packBytes(0.5f, 1.0f));
    // Its values differ from those of af_heart, so a test can tell which of the two packs it was
    // given.
    writeFile(v3 / "voices" / "bf_emma.bin", packBytes(0.25f, 2.0f));
    const fs::path legacy = legacyRoot();
    testsupport::writeLegacyModelSet(legacy);
    writeFile(legacy / "vocab.json", vocab.dump());
    writeFile(legacy / "voices" / "af_heart.bin", packBytes(0.5f, 1.0f));
  }
  static void TearDownTestSuite() { delete folders_; }
  static fs::path v3Root() { return folders_->path() / "v3"; }
  static fs::path legacyRoot() { return folders_->path() / "legacy"; }

  // Asset layers that hand out the forged folders and count their calls.
  RivaruAneModelStore::Assets assets() {
    // The layers that count capture the fixture, so a store built from them must not outlive it;
    // the tests keep their stores as locals. The counters belong to the fixture too, so several
    // stores in one test add to the same totals.
    RivaruAneModelStore::Assets assets;
    assets.validateV3Variant = [](RivaruAneVariant variant) {
      if (variant != RivaruAneVariant::english) throw RivaruAneError::invalidVoicePack("Unsupported ANE-v3 language");
    };
    assets.ensureV3 = [this](RivaruAneVariant, const std::optional<fs::path>&, std::stop_token) {
      // Counted before the hook runs, so a fetch that blocks or throws in the hook still counts as
      // an attempt.
      ++v3Fetches;
      if (beforeV3Fetch) beforeV3Fetch();
      return v3Root();
    };
    assets.ensureV3Voice = [this](const std::string& voice, RivaruAneVariant, const fs::path& root, std::stop_token) {
      // Counted before the file is looked up, so a request for a missing voice also shows in the
      // total.
      ++voiceFetches;
      const fs::path file = root / "voices" / (voice + ".bin");
      if (!fs::exists(file)) throw RivaruAneError::voicePackMissing(file);
      return file;
    };
    assets.ensureLegacyModels = [this](RivaruAneVariant, const std::optional<fs::path>&, std::stop_token) {
      ++legacyFetches;
      return legacyFolder;
    };
    assets.ensureLegacyVoicePack = [this](const std::string& voice, const fs::path& repo, RivaruAneVariant,
                                          std::stop_token) {
      ++voiceFetches;
      // Simulates a voice that cannot be fetched after the models themselves were delivered.
      if (legacyVoiceFails) throw RivaruAneError::downloadFailed("voice " + voice);
      return repo / "voices" / (voice + ".bin");
    };
    return assets;
  }

  // The store is built directly in the caller's variable by guaranteed copy elision, so this
  // helper needs neither a copy nor a move of it.
  RivaruAneModelStore v3Store(RivaruAneComputeUnits units = RivaruAneComputeUnits::defaultUnits()) {
    return RivaruAneModelStore(fs::path("/models"), units, RivaruAneVariant::english, RivaruAneVersion::v3, assets());
  }

  // Atomic because the concurrency tests call the store from several threads, and the layers may
  // then run off the test's own thread.
  std::atomic<int> v3Fetches = 0;
  std::atomic<int> voiceFetches = 0;
  std::atomic<int> legacyFetches = 0;
  // Runs inside the v3 fetch, before the folder is handed back; empty means no hook. It is a plain
  // function object, so set it before a load starts and change it only after that load has ended.
  std::function<void()> beforeV3Fetch;
  // Evaluated anew for each test's fixture, after the suite set-up has filled folders_. A test may
  // point it at another folder before it loads.
  fs::path legacyFolder = legacyRoot();
  bool legacyVoiceFails = false;
  static testsupport::TempDir* folders_;
};
testsupport::TempDir* RivaruAneModelStoreTest::folders_ = nullptr;

// The hook holds the first load inside its fetch while the other threads arrive. If each of the
// four callers loaded for itself, the count would be 4 instead of 1.
TEST_F(RivaruAneModelStoreTest, ConcurrentCallersShareOneLoad) {
  RivaruAneModelStore store = v3Store();
  EXPECT_FALSE(store.isLoaded());
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  beforeV3Fetch = [released] { released.wait(); };
  std::vector<std::future<void>> callers;
  for (int i = 0; i < 4; ++i) callers.push_back(std::async(std::launch::async, [&] { store.loadIfNeeded(); }));
  std::this_thread::sleep_for(200ms);  // the others join the first caller's load meanwhile
  release.set_value();
  // get() rethrows what the caller's thread threw, so a failed load fails the test here.
  for (auto& caller : callers) caller.get();
  EXPECT_TRUE(store.isLoaded());
  EXPECT_EQ(v3Fetches, 1);
  EXPECT_EQ(voiceFetches, 1);  // the default voice, once
  store.loadIfNeeded();
  EXPECT_EQ(v3Fetches, 1);
}

TEST_F(RivaruAneModelStoreTest, AFailedLoadIsSharedThenRetriedAfresh) {
  RivaruAneModelStore store = v3Store();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  int attempt = 0;
  // Only the first attempt waits and throws; later ones fall through and let the fetch succeed.
  // The three callers must have joined before the release, because one that came after the failure
  // would start attempt 2 and see no error.
  beforeV3Fetch = [&] {
    if (++attempt == 1) {
      released.wait();
      throw RivaruAneError::downloadFailed("offline");
    }
  };
  std::vector<std::future<void>> callers;
  for (int i = 0; i < 3; ++i) callers.push_back(std::async(std::launch::async, [&] { store.loadIfNeeded(); }));
  std::this_thread::sleep_for(200ms);
  release.set_value();
  for (auto& caller : callers) {
    const auto error = thrownBy<RivaruAneError>([&] { caller.get(); });
    // Stops the test here if nothing was thrown, since the next line dereferences the result.
    ASSERT_TRUE(error);
    EXPECT_EQ(error->textForm(), "downloadFailed(\"offline\")");
  }
  EXPECT_FALSE(store.isLoaded());
  EXPECT_THROW(store.vocabulary(), RivaruAneError);
  store.loadIfNeeded();  // a fresh load
  EXPECT_TRUE(store.isLoaded());
  // One failed fetch shared by three callers, plus the one of the retry.
  EXPECT_EQ(v3Fetches, 2);
}

TEST_F(RivaruAneModelStoreTest, CleanupBeforeTheCommitCancelsTheLoad) {
  RivaruAneModelStore store = v3Store();
  // The hook calls cleanup from within the load it cancels, so cleanup has to return without
  // waiting for that load to finish; otherwise both would hang.
  beforeV3Fetch = [&] { store.cleanup(); };
  EXPECT_THROW(store.loadIfNeeded(), platform::CancellationError);
  EXPECT_FALSE(store.isLoaded());
  // The cancelled load leaves no repository folder behind either, so a voice pack cannot be looked
  // up afterwards.
  EXPECT_EQ(thrownBy<RivaruAneError>([&] { store.voicePack("af_heart"); })->textForm(),
            "modelNotLoaded(\"voice pack (repo not initialized)\")");
  // Without this reset the next load would cancel itself in the same way.
  beforeV3Fetch = nullptr;
  store.loadIfNeeded();
  EXPECT_TRUE(store.isLoaded());
}

TEST_F(RivaruAneModelStoreTest, OnlyTheValidatedRoutingsLoadTheV3Chain) {
  const std::string routing =
      "inputProcessingFailed(\"ANE-v3 uses its validated hybrid ANE/GPU routing; use default compute units\")";
  for (const RivaruAneComputeUnits& units :
       {RivaruAneComputeUnits::allAne(), RivaruAneComputeUnits::cpuOnly(), RivaruAneComputeUnits::cpuAndGpu()}) {
    RivaruAneModelStore store = v3Store(units);
    EXPECT_EQ(thrownBy<RivaruAneError>([&] { store.loadIfNeeded(); })->textForm(), routing);
  }
  // The refused stores never reached the fetch: the routing is checked before anything is
  // downloaded.
  EXPECT_EQ(v3Fetches, 0);
  {
    // The pretended system version lasts to the end of this block, so each store here must be
    // loaded inside it. On version 26 the CPU tail is refused while the GPU tail loads.
    platform::ScopedOperatingSystemVersion version({26, 0, 0});
    RivaruAneModelStore tailCpu = v3Store(RivaruAneComputeUnits::aneTailCpu());
    EXPECT_EQ(thrownBy<RivaruAneError>([&] { tailCpu.loadIfNeeded(); })->textForm(), routing);
    RivaruAneModelStore tailGpu = v3Store(RivaruAneComputeUnits::aneTailGpu());
    tailGpu.loadIfNeeded();
    EXPECT_TRUE(tailGpu.isLoaded());
  }
  // The same routing that was refused above loads once the version override is gone.
  RivaruAneModelStore tailCpu = v3Store(RivaruAneComputeUnits::aneTailCpu());
  tailCpu.loadIfNeeded();
  EXPECT_TRUE(tailCpu.isLoaded());
  {
    // Here the default units are used, so the refusal comes from the system version and not from
    // the routing.
    platform::ScopedOperatingSystemVersion version({14, 6, 0});
    RivaruAneModelStore old = v3Store();
    EXPECT_EQ(thrownBy<RivaruAneError>([&] { old.loadIfNeeded(); })->textForm(),
              "inputProcessingFailed(\"ANE-v3 requires macOS 15 / iOS 18 or newer\")");
  }
  // Routing and version are acceptable here, so the load gets as far as validateV3Variant, whose
  // message comes back unchanged.
  RivaruAneModelStore french(std::nullopt, RivaruAneComputeUnits::defaultUnits(), RivaruAneVariant::french,
                             RivaruAneVersion::v3, assets());
  EXPECT_EQ(thrownBy<RivaruAneError>([&] { french.loadIfNeeded(); })->textForm(),
            "invalidVoicePack(\"Unsupported ANE-v3 language\")");
}

TEST_F(RivaruAneModelStoreTest, VoicePacksAreReadOnceAndTheDefaultComesWithTheLoad) {
  RivaruAneModelStore store = v3Store();
  store.loadIfNeeded();
  // The load itself fetches the default voice, so the later counts are measured from this point.
  const int afterLoad = voiceFetches;
  const auto heart = store.voicePack("af_heart");
  EXPECT_EQ(voiceFetches, afterLoad);
  const auto emma = store.voicePack("bf_emma");
  // The second request gives back an equal handle, and the count below rises by one only.
  EXPECT_EQ(store.voicePack("bf_emma"), emma);
  EXPECT_EQ(voiceFetches, afterLoad + 1);
  EXPECT_EQ(emma->slice(5).styleS[0], 2.0f);
  EXPECT_EQ(heart->slice(5).styleTimbre[0], 0.5f);
  EXPECT_EQ(thrownBy<RivaruAneError>([&] { store.voicePack("am_nobody"); })->kind(),
            RivaruAneError::Kind::voicePackMissing);
  EXPECT_EQ(voiceFetches, afterLoad + 2);  // a failure is not cached
}

// Checks that the style halves reach the right inputs, using a forged chain whose samples carry
// the pitch value itself.
TEST_F(RivaruAneModelStoreTest, AV3RunTakesTimbreFirstAndFillsTheResult) {
  RivaruAneModelStore store = v3Store();
  EXPECT_EQ(thrownBy<RivaruAneError>([&] { store.synthesizeV3({0, 3, 0}, std::vector<float>(128), std::vector<float>(128), 1); })
                ->textForm(),
            "modelNotLoaded(\"ANE-v3\")");
  store.loadIfNeeded();
  std::vector<float> styleS(128, 0.0f), styleTimbre(128, 0.0f);
  styleS[0] = 1.5f;       // F0 = 100 * style_s[0] + the token's id
  styleTimbre[0] = 9.0f;  // would give 900 Hz if the halves were swapped
  // With style_s[0] at 1.5 the base is 100 * 1.5 = 150, so the ids 0, 3 and 5 give 150, 153 and
  // 155. That is where the bounds for the samples below come from.
  const std::vector<std::int32_t> ids = {0, 3, 5, 0};
  const RivaruAneSynthesisResult result = store.synthesizeV3(ids, styleS, styleTimbre, 1.0f);
  EXPECT_EQ(result.sampleRate, 24000);
  EXPECT_EQ(result.encoderTokens, 4);
  EXPECT_EQ(result.inputIds, ids);
  EXPECT_FALSE(result.normalizedText.has_value());
  EXPECT_EQ(result.phonemes, "");
  // Each acoustic frame yields 600 samples, which is 25 ms at 24000 Hz.
  EXPECT_EQ(result.samples.size(), static_cast<std::size_t>(result.acousticFrames) * 600);
  // An empty result would satisfy the size check with zero frames and skip the loop, so it is
  // ruled out first.
  ASSERT_FALSE(result.samples.empty());
  for (float sample : result.samples) {
    ASSERT_GE(sample, 150.0f);
    ASSERT_LE(sample, 155.0f);
  }
  // One duration per input id, the zeros at both ends included.
  EXPECT_EQ(result.predictedDurations.size(), ids.size());
  EXPECT_GT(result.timings.albert + result.timings.postAlbert, 0.0);
}

TEST_F(RivaruAneModelStoreTest, CleanupEmptiesTheStoreAndALaterLoadLoadsAgain) {
  RivaruAneModelStore store = v3Store();
  store.loadIfNeeded();
  store.cleanup();
  EXPECT_FALSE(store.isLoaded());
  EXPECT_EQ(thrownBy<RivaruAneError>([&] { store.vocabulary(); })->textForm(), "modelNotLoaded(\"vocab.json\")");
  EXPECT_THROW(store.synthesizeV3({0, 1, 0}, std::vector<float>(128), std::vector<float>(128), 1), RivaruAneError);
  store.loadIfNeeded();
  EXPECT_TRUE(store.isLoaded());
  EXPECT_EQ(v3Fetches, 2);
}

// A numeric suffix is dropped and the times of one stage are summed: Albert_64 and Albert_128 give
// 2 + 3 = 5, Decoder_200 and Decoder_400 give 5 + 1 = 6.
TEST_F(RivaruAneModelStoreTest, TimingKeysAddUpPerStage) {
  const RivaruAneStageTimings timings = RivaruAneModelStore::timings(
      {{"Albert_64", 2}, {"Albert_128", 3}, {"Decoder_200", 5}, {"Decoder_400", 1}, {"Tail", 4}});
  RivaruAneStageTimings expected;
  expected.albert = 5;
  expected.decoder = 6;
  expected.tail = 4;
  EXPECT_EQ(timings, expected);
  // Unknown keys are ignored, not matched by prefix: Albertx adds nothing to albert. Decoder
  // counts only with a suffix, so the bare key leaves decoder at 0.
  const RivaruAneStageTimings all = RivaruAneModelStore::timings(
      {{"Albert", 1}, {"PostAlbert", 2}, {"Alignment", 3}, {"Prosody", 4}, {"Noise", 5}, {"Vocoder", 6},
       {"NativeSource", 7}, {"SourceGenerator", 8}, {"Albertx", 100}, {"Decoder", 100}});
  EXPECT_EQ(all.albert, 1);
  EXPECT_EQ(all.postAlbert, 2);
  EXPECT_EQ(all.alignment, 3);
  EXPECT_EQ(all.prosody, 4);
  EXPECT_EQ(all.noise, 5);
  EXPECT_EQ(all.vocoder, 6);
  EXPECT_EQ(all.nativeSource, 7);
  EXPECT_EQ(all.generator, 8);
  EXPECT_EQ(all.decoder, 0);
}

// Loaded under a German locale: the load times in the log keep their decimal point.
TEST_F(RivaruAneModelStoreTest, TheLegacyStoreLoadsSevenModelsAndKeepsThemWhenTheVoiceFails) {
  testsupport::ScopedLocale german(testsupport::kGermanLocale);
  ASSERT_TRUE(german.applied()) << testsupport::kGermanLocaleHint;
  testsupport::RecordingLog log;
  // The voice comes last in the load, so its failure reaches the caller although the models and
  // the vocabulary are already in place and stay usable.
  legacyVoiceFails = true;
  RivaruAneModelStore store(std::nullopt, RivaruAneComputeUnits::cpuOnly(), RivaruAneVariant::english,
                            RivaruAneVersion::legacy, assets());
  EXPECT_EQ(thrownBy<RivaruAneError>([&] { store.loadIfNeeded(); })->textForm(), "downloadFailed(\"voice af_heart\")");
  EXPECT_TRUE(store.isLoaded());
  store.loadIfNeeded();  // loaded: returns at once
  EXPECT_EQ(legacyFetches, 1);
  for (RivaruAneStage stage : allStages()) EXPECT_NE(store.model(stage), nullptr);
  const std::vector<std::string> lines = log.messages("RivaruAneModelStore");
  // One opening line, seven lines for the models, one total and one for the vocabulary. The total
  // is matched with a literal point, which a German decimal comma would fail.
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines[0], "Loading 7 RivaruAne CoreML models from " + legacyRoot().string() + "...");
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(  loaded RivaruAlbert\.mlmodelc in [0-9]+ ms)"))) << lines[1];
  EXPECT_TRUE(std::regex_match(lines[8], std::regex(R"(All 7 RivaruAne models loaded in [0-9]+\.[0-9]{2}s)"))) << lines[8];
  EXPECT_EQ(lines[9], "Loaded vocab (26 entries)");
}

TEST_F(RivaruAneModelStoreTest, ALegacyFolderMissingAStageLoadsNothing) {
  testsupport::TempDir partial("rivaru-legacy-partial");
  // A copy, because the shared legacy folder must stay complete for the other tests.
  fs::copy(legacyRoot(), partial.path(), fs::copy_options::recursive);
  fs::remove_all(partial.path() / "RivaruNoise_v2.mlmodelc");
  legacyFolder = partial.path();
  RivaruAneModelStore store(std::nullopt, RivaruAneComputeUnits::cpuOnly(), RivaruAneVariant::english,
                            RivaruAneVersion::legacy, assets());
  EXPECT_EQ(thrownBy<RivaruAneError>([&] { store.loadIfNeeded(); })->textForm(),
            "modelNotLoaded(\"RivaruNoise_v2.mlmodelc\")");
  EXPECT_FALSE(store.isLoaded());
  // The albert bundle is still in the folder, yet its model is not offered: one missing stage
  // leaves the store without any.
  EXPECT_THROW(store.model(RivaruAneStage::albert), RivaruAneError);
}

}  // namespace
}  // namespace vocastrand::rivaru
