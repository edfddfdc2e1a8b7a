// The Supertonic-3 repository and models: the variant's file set from the hub, the bucket choice,
// compute units, unloading, configuration fallbacks, completing half-finished downloads, the
// purge-and-download-again of a damaged model, and single voice files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "speech/catalog/ModelNames.hpp"
#include "speech/models/HFClient.hpp"
#include "speech/tts/supertonic3/Supertonic3Error.hpp"
#include "speech/tts/supertonic3/Supertonic3ModelStore.hpp"
#include "speech/tts/supertonic3/Supertonic3ResourceDownloader.hpp"
#include "tests/support/FakeHub.hpp"
#include "tests/support/Supertonic3Forge.hpp"
#include "tests/support/TempDir.hpp"
#include "tests/support/Thrown.hpp"

namespace {

using namespace vocastrand::tts::supertonic3;
using platform::ml::MLComputeUnits;
using testsupport::thrownBy;
using Q = Supertonic3Quantization;
using VE = Supertonic3VectorEstimator;
namespace fs = std::filesystem;
namespace Downloader = Supertonic3ResourceDownloader;

// The remote path under which the forged repository is published; resolved() uses it to find a
// file's download requests in the hub's log.
const std::string kRepo = testsupport::supertonic3RemotePath;

// Gives each test its own hub, model folder and cache folder, and points the environment at them.
// Member order matters: the hub and the cache folder must exist before the two environment guards
// that read their addresses, and since members are destroyed in reverse, the guards go first at
// the end.
class Supertonic3ModelsTest : public ::testing::Test {
 protected:
  // A forged repository of every estimator variant and two voices, published on the hub.
  void publishAll() {
    testsupport::Supertonic3ForgeOptions options;
    // More variants are published than any one store needs, so a test can show that the others
    // were not fetched.
    options.estimatorVariants = {"ane-int4", "ane-int8", "dyn-int8", "fp16"};
    options.voices = {"M1", "F3"};
    testsupport::publishSupertonic3(hub, testsupport::writeSupertonic3Repository(source / "published", options));
  }
  fs::path repo() const { return models.path() / "supertonic-3"; }
  // Counts the requests for one file. The tests read 0 as "kept from disk", 1 as "downloaded once"
  // and 2 as "downloaded again".
  std::size_t resolved(const std::string& path) const { return hub.requestsFor(hub.resolvePath(kRepo, path)).size(); }

  testsupport::FakeHub hub;
  testsupport::TempDir source;
  testsupport::TempDir models;
  testsupport::TempDir cache;
  testsupport::ScopedEnv registry{"REGISTRY_URL", hub.baseURL().c_str()};
  testsupport::ScopedEnv cacheHome{"XDG_CACHE_HOME", cache.path().c_str()};
};

TEST_F(Supertonic3ModelsTest, DownloadsExactlyTheAneInt4FileSetAndPicksBuckets) {
  publishAll();
  Supertonic3ModelStore store(models.path(), MLComputeUnits::all, VE::defaultChoice());
  store.loadIfNeeded();
  EXPECT_EQ(store.repoDir(), repo());
  for (const auto& file : vocastrand::catalog::ModelNames::Supertonic3::requiredFiles("ane-int4")) {
    EXPECT_TRUE(fs::exists(repo() / file)) << file;
  }
  // The text "int8" occurs in the names of both the bucketed and the dynamic int8 variants, so
  // this one check rules out both.
  EXPECT_EQ(hub.requestsMentioning("int8"), 0u);
  // Voices are not part of loading the models; they are fetched one at a time by
  // downloadVoiceStyle().
  EXPECT_EQ(hub.requestsMentioning("voice_styles"), 0u);
  EXPECT_FALSE(fs::exists(repo() / "VectorEstimator_v2.mlmodelc"));
  EXPECT_EQ(store.config().ae.sampleRate, 1000);  // the forged tts.json
  EXPECT_EQ(store.textEncoder()->configuration().computeUnits, MLComputeUnits::all);

  // Buckets load on first use only.
  EXPECT_TRUE(store.loadedBuckets().empty());
  // The smallest bucket that holds the length wins: 128 still fits the first bucket and 129 moves
  // to the second. The last entry goes back to a bucket that is already loaded.
  const std::pair<std::int64_t, std::int64_t> choices[] = {{100, 128}, {128, 128}, {129, 256}, {1, 128}};
  for (const auto& [length, bucket] : choices) EXPECT_EQ(store.vectorEstimator(length).paddedLength, bucket) << length;
  // Four requests loaded two models, since three of them share bucket 128. The 512 bucket was not
  // asked for and is not loaded.
  EXPECT_EQ(store.loadedBuckets(), (std::vector<std::int64_t>{128, 256}));
  // Lengths 129 and 200 share bucket 256 and must get the very same model, not a second copy.
  EXPECT_EQ(store.vectorEstimator(129).model, store.vectorEstimator(200).model);
  // The store was opened with all units, yet the bucketed estimator is narrowed to the CPU and the
  // Neural Engine.
  EXPECT_EQ(store.vectorEstimator(1).model->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
  // One past the largest bucket: there is nothing to pad to, so the call fails and the message
  // points to the dynamic estimator.
  const auto tooLong = thrownBy<Supertonic3Error>([&] { store.vectorEstimator(513); });
  ASSERT_TRUE(tooLong);
  EXPECT_STREQ(tooLong->what(),
               "Supertonic3 vector_estimator inference failed: latent length 513 exceeds largest ANE bucket 512; use a "
               "dynamic VectorEstimator");

  // A complete repository loads with the hub gone.
  testsupport::ScopedEnv gone("REGISTRY_URL", "http://127.0.0.1:9");
  // A second store starts without loaded models, so it has to read everything from the folder, the
  // 512 bucket included.
  Supertonic3ModelStore again(models.path(), MLComputeUnits::cpuOnly, VE::defaultChoice());
  again.loadIfNeeded();
  // cpuOnly is respected even by the bucketed estimator. Length 512 fills the largest bucket
  // exactly and is still accepted.
  EXPECT_EQ(again.vectorEstimator(512).model->configuration().computeUnits, MLComputeUnits::cpuOnly);
}

TEST_F(Supertonic3ModelsTest, EstimatorVariantsAndComputeUnits) {
  testsupport::Supertonic3ForgeOptions options;
  options.estimatorVariants = {"dyn-int8", "fp16", "ane-int6"};
  // The files are written straight into the model folder and nothing is published, so a store that
  // tried to download would fail.
  testsupport::writeSupertonic3Repository(repo(), options);
  struct Case {
    VE option;
    MLComputeUnits units;
    MLComputeUnits estimatorUnits;
    std::int64_t length, padded;
  };
  // The dynamic estimator turns "all" into CPU and GPU and pads nothing: 700 stays 700. The
  // bucketed one replaces CPU and GPU by CPU and Neural Engine, and pads 300 to 512. In the
  // cpuOnly case the estimator stays on the CPU as well.
  const Case cases[] = {
      {VE::dynamic(Q::int8), MLComputeUnits::all, MLComputeUnits::cpuAndGPU, 700, 700},
      {VE::dynamic(Q::int8), MLComputeUnits::cpuOnly, MLComputeUnits::cpuOnly, 3, 3},
      {VE::fp16Dynamic(), MLComputeUnits::cpuAndGPU, MLComputeUnits::cpuAndGPU, 40, 40},
      {VE::aneBucketed(Q::int6), MLComputeUnits::cpuAndGPU, MLComputeUnits::cpuAndNeuralEngine, 300, 512},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.option.kind));
    Supertonic3ModelStore store(models.path(), c.units, c.option);
    store.loadIfNeeded();
    // The other models take the requested units unchanged; only the estimator adjusts them.
    EXPECT_EQ(store.vocoder()->configuration().computeUnits, c.units);
    EXPECT_EQ(store.durationPredictor()->configuration().computeUnits, c.units);
    const auto choice = store.vectorEstimator(c.length);
    EXPECT_EQ(choice.paddedLength, c.padded);
    EXPECT_EQ(choice.model->configuration().computeUnits, c.estimatorUnits);
  }
  EXPECT_EQ(hub.requests().size(), 0u);  // every variant was complete on disk
}

TEST_F(Supertonic3ModelsTest, UnloadKeepsTheFolderAndConfiguration) {
  testsupport::Supertonic3ForgeOptions options;
  // Differs from the forge's usual 1000 and from the built-in 44100, so the check after unloading
  // proves that the loaded value was kept.
  options.sampleRate = 24000;
  testsupport::writeSupertonic3Repository(repo(), options);
  Supertonic3ModelStore store(models.path(), MLComputeUnits::all, VE::defaultChoice());
  // The accessors do not load on demand: before loadIfNeeded() they throw notInitialized.
  const auto early = thrownBy<Supertonic3Error>([&] { store.textEncoder(); });
  ASSERT_TRUE(early);
  EXPECT_EQ(early->kind(), Supertonic3ErrorKind::notInitialized);
  store.loadIfNeeded();
  // Loads a bucket, so that unload() has one to discard.
  store.vectorEstimator(10);
  store.unload();
  EXPECT_EQ(store.repoDir(), repo());
  EXPECT_EQ(store.unicodeIndexerURL(), repo() / "unicode_indexer.json");
  EXPECT_EQ(store.config().ae.sampleRate, 24000);
  EXPECT_TRUE(store.loadedBuckets().empty());
  // vectorEstimator() belongs in this list because it loads buckets lazily: after unload() it must
  // refuse, not quietly bring a bucket back from the remembered folder.
  for (const auto& call : std::initializer_list<std::function<void()>>{
           [&] { store.textEncoder(); }, [&] { store.vocoder(); }, [&] { store.vectorEstimator(10); }}) {
    const auto error = thrownBy<Supertonic3Error>(call);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), Supertonic3ErrorKind::notInitialized);
  }
  // Unloading is not final; the same store can be loaded again.
  store.loadIfNeeded();
  EXPECT_NO_THROW(store.textEncoder());
}

TEST_F(Supertonic3ModelsTest, AnUndecodableConfigurationFallsBackToTheDefaults) {
  testsupport::writeSupertonic3Repository(repo());
  // Valid JSON, but without the required "ttl" block. The temporary stream is closed at the end of
  // the statement, so the text is on disk before the store reads it.
  std::ofstream(repo() / "tts.json") << R"({"ae": {"sample_rate": 24000, "base_chunk_size": 512}})";
  Supertonic3ModelStore store(models.path(), MLComputeUnits::all, VE::defaultChoice());
  store.loadIfNeeded();
  // The defaults replace the configuration as a whole: the readable 24000 is dropped too, and the
  // sample rate is 44100.
  EXPECT_EQ(store.config(), Supertonic3Config::defaults());
}

TEST_F(Supertonic3ModelsTest, AHalfFinishedDownloadIsCompletedNotUsed) {
  publishAll();
  // Starts from a complete local copy, so that each file requested later can be traced to the
  // damage done below.
  testsupport::writeSupertonic3Repository(repo());
  // A bucket model without its description and a vocoder whose program is still a partial file.
  fs::remove(repo() / "VectorEstimatorVariants/VectorEstimator_v2_L256_int4.mlmodelc/coremldata.bin");
  const auto program = repo() / "Vocoder.mlmodelc/model.pt";
  const std::string bytes = testsupport::readFile(program);
  fs::remove(program);
  // Leaves half of the bytes under the ".partial" name and nothing under the final one, as an
  // interrupted download would. The store must not take the folder's existence for a finished
  // model.
  std::ofstream(program.string() + ".partial", std::ios::binary) << bytes.substr(0, bytes.size() / 2);

  Supertonic3ModelStore store(models.path(), MLComputeUnits::all, VE::defaultChoice());
  store.loadIfNeeded();
  EXPECT_NO_THROW(store.vocoder());
  EXPECT_NO_THROW(store.vectorEstimator(200));
  // One request for each missing file is enough to make both models loadable.
  EXPECT_EQ(resolved("Vocoder.mlmodelc/model.pt"), 1u);
  EXPECT_EQ(resolved("VectorEstimatorVariants/VectorEstimator_v2_L256_int4.mlmodelc/coremldata.bin"), 1u);
  EXPECT_EQ(resolved("TextEncoder_v2.mlmodelc/model.pt"), 0u);  // complete files stay: nothing was purged

  // A folder that lacks only the character table is not complete either.
  fs::remove(repo() / "unicode_indexer.json");
  // Calls the downloader directly, because the store above has already loaded and would not look
  // at the folder again.
  EXPECT_EQ(Downloader::ensureModels(models.path(), "ane-int4"), repo());
  EXPECT_TRUE(fs::exists(repo() / "unicode_indexer.json"));
  EXPECT_EQ(resolved("unicode_indexer.json"), 1u);
}

TEST_F(Supertonic3ModelsTest, ADamagedModelIsDownloadedOnceMore) {
  publishAll();
  testsupport::writeSupertonic3Repository(repo());
  // The file still exists, so a check for missing files does not notice it; the damage shows only
  // when the model is loaded.
  testsupport::spoilFile(repo() / "TextEncoder_v2.mlmodelc/model.pt");

  {
    // Offline, nothing is purged and the damage is reported.
    vocastrand::models::ModelHub::setOfflineMode(true);
    Supertonic3ModelStore store(models.path(), MLComputeUnits::all, VE::defaultChoice());
    const auto error = thrownBy<Supertonic3Error>([&] { store.loadIfNeeded(); });
    // Offline mode is a static setting, so it is switched off before the first assertion: a
    // failing ASSERT_TRUE leaves the test at once and would carry the setting into later tests.
    vocastrand::models::ModelHub::setOfflineMode(false);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), Supertonic3ErrorKind::corruptedModel);
    EXPECT_TRUE(std::string(error->what()).starts_with("Supertonic3 model appears corrupted: TextEncoder_v2.mlmodelc (")) << error->what();
    // An undamaged model is still there. Purging offline would destroy files that could not be
    // fetched again.
    EXPECT_TRUE(fs::exists(repo() / "Vocoder.mlmodelc/model.pt"));
  }
  Supertonic3ModelStore store(models.path(), MLComputeUnits::all, VE::defaultChoice());
  // Online, the failed load leads to a purge, a fresh download and a second attempt, and the
  // caller sees no error.
  store.loadIfNeeded();
  EXPECT_EQ(resolved("TextEncoder_v2.mlmodelc/model.pt"), 1u);  // the whole folder came again
  // A bucket model damaged after the load: that model alone comes again.
  const std::string bucket = "VectorEstimatorVariants/VectorEstimator_v2_L128_int4.mlmodelc/model.pt";
  // Buckets are read on first use, so damage done after loadIfNeeded() is met only by the
  // vectorEstimator() call that follows.
  testsupport::spoilFile(repo() / bucket);
  EXPECT_EQ(store.vectorEstimator(5).paddedLength, 128);
  // The first request came with the whole folder, the second with the repair of this bucket.
  EXPECT_EQ(resolved(bucket), 2u);
  EXPECT_EQ(resolved("TextEncoder_v2.mlmodelc/model.pt"), 1u);
}

TEST_F(Supertonic3ModelsTest, DownloadFailuresAndTheDefaultRoot) {
  // Nothing published: the hub's error, as text, after the fixed prefix.
  const auto error = thrownBy<Supertonic3Error>([&] { Downloader::ensureModels(models.path(), "ane-int4"); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), Supertonic3ErrorKind::downloadFailed);
  EXPECT_TRUE(std::string(error->what()).starts_with("Supertonic3 download failed: ")) << error->what();

  publishAll();
  // Without a root, the folder lies under XDG_CACHE_HOME, which the fixture points to a temporary
  // directory. Without a variant, the plain estimator at the top of the repository is fetched and
  // the variants folder is left out.
  const fs::path folder = Downloader::ensureModels(std::nullopt, std::nullopt);
  EXPECT_EQ(folder, cache.path() / "vocastrand/Models/supertonic-3");
  EXPECT_TRUE(fs::exists(folder / "VectorEstimator_v2.mlmodelc/coremldata.bin"));
  EXPECT_FALSE(fs::exists(folder / "VectorEstimatorVariants"));
}

TEST_F(Supertonic3ModelsTest, VoiceFilesComeOneAtATimeAndAreCheckedWhenCached) {
  publishAll();
  const fs::path expected = repo() / "voice_styles/F3.json";
  // Only the requested voice file is fetched: the other published voice, M1, is neither requested
  // nor written.
  EXPECT_EQ(Downloader::downloadVoiceStyle(Supertonic3Voice::f3, models.path()), expected);
  EXPECT_EQ(resolved("voice_styles/F3.json"), 1u);
  EXPECT_EQ(hub.requestsMentioning("M1.json"), 0u);
  EXPECT_FALSE(fs::exists(repo() / "voice_styles/M1.json"));

  {
    // Cached and sound: no network.
    testsupport::ScopedEnv gone("REGISTRY_URL", "http://127.0.0.1:9");
    // The registry address now leads nowhere, so both calls can succeed only from the cached file.
    EXPECT_EQ(Downloader::downloadVoiceStyle(Supertonic3Voice::f3, models.path()), expected);
    EXPECT_EQ(Downloader::loadVoiceStyle(Supertonic3Voice::f3, models.path()).name, "F3");
  }
  // Cached but damaged: fetched once more.
  testsupport::spoilFile(expected);
  // Loading checks the cached file, fetches it again when it cannot be used, and returns the
  // decoded style.
  const auto style = Downloader::loadVoiceStyle(Supertonic3Voice::f3, models.path());
  EXPECT_EQ(style.ttlValues.size(), 50u * 256u);
  EXPECT_EQ(resolved("voice_styles/F3.json"), 2u);

  // A voice the hub does not hold.
  const auto missing = thrownBy<Supertonic3Error>([&] { Downloader::downloadVoiceStyle(Supertonic3Voice::m5, models.path()); });
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->kind(), Supertonic3ErrorKind::downloadFailed);
  EXPECT_TRUE(std::string(missing->what()).starts_with("Supertonic3 download failed: voice M5")) << missing->what();
}

}  // namespace
