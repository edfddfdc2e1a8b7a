#include "speech/models/ModelLoading.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <regex>

#include "platform/core/DomainError.hpp"
#include "platform/ml/MLModel.hpp"
#include "speech/models/HFClient.hpp"
#include "speech/models/ModelCache.hpp"
#include "speech/models/ModelRegistry.hpp"
#include "tests/support/FakeHub.hpp"
#include "tests/support/ModelForge.hpp"
#include "tests/support/RecordingLog.hpp"
#include "tests/support/ScopedLocale.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using namespace vocastrand::models;
using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using testsupport::ModelForge;
using testsupport::readFile;
using vocastrand::catalog::Repo;
namespace fs = std::filesystem;

constexpr auto f32 = MLMultiArrayDataType::float32;
const std::string preprocessor = "CamPlusPreprocessor.mlmodelc";
const std::string embedder = "CamPlusPlus.mlmodelc";

struct OfflineScope {
  explicit OfflineScope(bool offline) { ModelHub::setOfflineMode(offline); }
  ~OfflineScope() { ModelHub::setOfflineMode(false); }
};

struct ProgressLog {
  std::mutex mutex;
  std::vector<DownloadProgress> reports;
  ProgressHandler handler() {
    return [this](const DownloadProgress& progress) {
      std::lock_guard lock(mutex);
      reports.push_back(progress);
    };
  }
};

class ModelLoadingTest : public ::testing::Test {
 protected:
  ModelLoadingTest() : env("REGISTRY_URL", hub.baseURL().c_str()) {
    // Two tiny bundles with known arithmetic: features = 2x, embedding = features + 1.
    publish(preprocessor, ModelForge(R"(
def forward(self, x: Tensor) -> Dict[str, Tensor]:
    return {"features": x * 2.0}
)")
                              .input("x", f32, {3})
                              .output("features", f32, {3}));
    publish(embedder, ModelForge(R"(
def forward(self, features: Tensor) -> Dict[str, Tensor]:
    return {"embedding": features + 1.0}
)")
                          .input("features", f32, {3})
                          .output("embedding", f32, {3}));
  }

  void publish(const std::string& name, const ModelForge& forge) {
    const auto folder = forge.write(scratch / name);
    for (const char* file : {"model.pt", "coremldata.bin"}) hub.addFile(remote, name + "/" + file, readFile(folder / file));
  }

  // Overwrites a bundle's program with bytes that are no TorchScript archive of the same length.
  static void corrupt(const fs::path& program) {
    const auto size = fs::file_size(program);
    std::ofstream(program, std::ios::binary | std::ios::trunc) << std::string(size, 'x');
  }

  std::size_t resolveRequests() const {
    std::size_t count = 0;
    for (const auto& request : hub.requests()) count += request.path.find("/resolve/") != std::string::npos;
    return count;
  }

  bool logged(const std::string& text) const {
    for (const auto& message : log.messages("DownloadUtils")) {
      if (message.find(text) != std::string::npos) return true;
    }
    return false;
  }

  fs::path repoFolder() const { return models / Repo(Repo::campPlus).folderName(); }

  static std::vector<double> embed(const ModelHub::LoadedModels& loaded) {
    auto x = MLMultiArray::make({3}, f32);
    for (int i = 0; i < 3; ++i) x->setValue(i, i + 1);
    auto features = loaded.at(preprocessor)->prediction(MLDictionaryFeatureProvider({{"x", x}}));
    auto embedding = loaded.at(embedder)->prediction(features).multiArray("embedding");
    return {(*embedding)[0], (*embedding)[1], (*embedding)[2]};
  }

  testsupport::FakeHub hub;
  testsupport::ScopedEnv env;
  testsupport::TempDir models;
  testsupport::TempDir scratch;
  testsupport::RecordingLog log;
  const std::string remote = Repo(Repo::campPlus).remotePath();
};

}  // namespace

TEST_F(ModelLoadingTest, DownloadsMissingBundlesThenLoadsAndPredicts) {
  ProgressLog progress;
  auto loaded = ModelHub::loadModels(Repo::campPlus, {preprocessor, embedder}, models.path(),
                                     platform::ml::MLComputeUnits::cpuAndNeuralEngine, std::nullopt,
                                     DownloadConfig::defaultConfig(), progress.handler());
  ASSERT_EQ(loaded.size(), 2u);
  EXPECT_EQ(embed(loaded), (std::vector<double>{3, 5, 7}));
  EXPECT_EQ(loaded.at(embedder)->configuration().computeUnits, platform::ml::MLComputeUnits::cpuAndNeuralEngine);
  EXPECT_EQ(resolveRequests(), 4u);
  EXPECT_TRUE(logged("Models not found in cache at " + repoFolder().string()));
  EXPECT_TRUE(logged("Compiled model " + embedder + " in "));
  EXPECT_TRUE(logged(" ms :: Linux "));
  EXPECT_TRUE(logged("Host environment: Linux "));

  // A download happened: no 0.5 "downloading 0 of 0"; then one report per model and 1.0.
  const DownloadProgress nothingToFetch{0.5, DownloadPhase::downloading(0, 0)};
  EXPECT_EQ(std::count(progress.reports.begin(), progress.reports.end(), nothingToFetch), 0);
  const std::vector<DownloadProgress> tail(progress.reports.end() - 3, progress.reports.end());
  EXPECT_EQ(tail, (std::vector<DownloadProgress>{{0.5, DownloadPhase::compiling(preprocessor)},
                                                 {0.75, DownloadPhase::compiling(embedder)},
                                                 {1.0, DownloadPhase::compiling("")}}));

  // A second load finds everything and asks the hub for nothing.
  hub.clearLog();
  ProgressLog again;
  auto reloaded = ModelHub::loadModels(Repo::campPlus, {}, models.path(), platform::ml::MLComputeUnits::all,
                                       std::nullopt, DownloadConfig::defaultConfig(), again.handler());
  EXPECT_TRUE(reloaded.empty());
  EXPECT_TRUE(hub.requests().empty());
  EXPECT_EQ(again.reports, (std::vector<DownloadProgress>{nothingToFetch, {1.0, DownloadPhase::compiling("")}}));
  EXPECT_TRUE(logged("Found campplus locally, no download needed"));
}

TEST_F(ModelLoadingTest, CorruptProgramIsPurgedAndDownloadedOnce) {
  ModelHub::loadModels(Repo::campPlus, {preprocessor, embedder}, models.path(), platform::ml::MLComputeUnits::all);
  corrupt(repoFolder() / embedder / "model.pt");
  hub.clearLog();
  auto loaded = ModelHub::loadModels(Repo::campPlus, {preprocessor, embedder}, models.path(),
                                     platform::ml::MLComputeUnits::all);
  EXPECT_EQ(embed(loaded), (std::vector<double>{3, 5, 7}));
  EXPECT_TRUE(logged("First load failed: Cannot load the model program "));
  EXPECT_TRUE(logged("Deleting cache and re-downloading\u2026"));
  EXPECT_EQ(resolveRequests(), 4u);  // the whole repository again, once
  EXPECT_FALSE(logged("Load still failing"));
}

TEST_F(ModelLoadingTest, CorruptTwiceLogsTheDiagnosisAndThrowsTheSecondError) {
  corrupt(hub.root() / remote / embedder / "model.pt");  // the hub itself serves a broken program
  try {
    ModelHub::loadModels(Repo::campPlus, {preprocessor, embedder}, models.path(), platform::ml::MLComputeUnits::all);
    ADD_FAILURE() << "a broken program loaded";
  } catch (const platform::ml::MLModelError& error) {
    EXPECT_EQ(error.errorCode(), platform::ml::MLModelErrorCode::io);
  }
  EXPECT_TRUE(logged("First load failed: "));
  EXPECT_EQ(resolveRequests(), 8u);  // downloaded, purged, downloaded again
  EXPECT_TRUE(logged("Load still failing but all 4 required campplus files match their published HuggingFace sizes"
                     " \u2014 the download is intact and re-downloading cannot fix this."));
}

TEST_F(ModelLoadingTest, TruncatedFilesAreNamedByTheDiagnosis) {
  int loads = 0;
  try {
    ModelHub::loadWithRecovery(Repo::campPlus, models.path(), {embedder}, std::nullopt, DownloadConfig::defaultConfig(),
                               {}, [&]() -> int {
                                 ++loads;
                                 fs::resize_file(repoFolder() / embedder / "model.pt", 10);
                                 throw std::runtime_error("cannot map the weights");
                               });
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "cannot map the weights");
  }
  EXPECT_EQ(loads, 2);
  const auto published = fs::file_size(hub.root() / remote / embedder / "model.pt");
  EXPECT_TRUE(logged("Load still failing and 1 campplus file(s) are smaller than their published HuggingFace size"
                     " \u2014 the cache is truncated; clear it (ModelHub.clearCache) and re-download: " +
                     embedder + "/model.pt (10/" + std::to_string(published) + " bytes)"));
}

TEST_F(ModelLoadingTest, OfflineWithMissingFilesThrowsBeforeAnyRequest) {
  OfflineScope offline(true);
  try {
    ModelHub::loadModels(Repo::campPlus, {embedder}, models.path(), platform::ml::MLComputeUnits::all);
    ADD_FAILURE() << "loaded offline without files";
  } catch (const DownloadError& error) {
    EXPECT_EQ(error.kind(), DownloadErrorKind::modelMissing);
    EXPECT_EQ(error.missing(), (std::vector<std::string>{embedder, preprocessor}));
  }
  bool loaded = false;
  EXPECT_THROW(ModelHub::loadWithRecovery(Repo::campPlus, models.path(), {"weights.bin"}, std::nullopt,
                                          DownloadConfig::defaultConfig(), {}, [&] { loaded = true; }),
               DownloadError);
  EXPECT_FALSE(loaded);
  EXPECT_TRUE(logged("Offline mode: required models missing at " + repoFolder().string() + ": [\"" + embedder +
                     "\", \"" + preprocessor + "\"]"));
  EXPECT_TRUE(logged("Offline mode: required models missing or incomplete at " + repoFolder().string() +
                     ": [\"weights.bin\"]"));
  EXPECT_TRUE(hub.requests().empty());
}

TEST_F(ModelLoadingTest, OfflineWithACompleteCacheLoadsAndNeverPurges) {
  ModelHub::loadModels(Repo::campPlus, {preprocessor, embedder}, models.path(), platform::ml::MLComputeUnits::all);
  hub.clearLog();
  OfflineScope offline(true);
  auto loaded = ModelHub::loadModels(Repo::campPlus, {preprocessor, embedder}, models.path(),
                                     platform::ml::MLComputeUnits::all);
  EXPECT_EQ(embed(loaded), (std::vector<double>{3, 5, 7}));
  corrupt(repoFolder() / embedder / "model.pt");
  EXPECT_THROW(ModelHub::loadModels(Repo::campPlus, {embedder}, models.path(), platform::ml::MLComputeUnits::all),
               platform::ml::MLModelError);
  EXPECT_TRUE(logged("Offline mode: load failed and re-download blocked. Cannot load the model program "));
  EXPECT_TRUE(fs::exists(repoFolder() / embedder / "model.pt"));  // left alone
  EXPECT_TRUE(hub.requests().empty());
}

TEST_F(ModelLoadingTest, TransientAndCancelledLoadsKeepTheCache) {
  ModelHub::loadModels(Repo::campPlus, {preprocessor, embedder}, models.path(), platform::ml::MLComputeUnits::all);
  hub.clearLog();
  EXPECT_THROW(ModelHub::loadWithRecovery(Repo::campPlus, models.path(), {embedder}, std::nullopt,
                                          DownloadConfig::defaultConfig(), {},
                                          []() -> int {
                                            throw platform::URLError(platform::URLErrorCode::timedOut,
                                                                     "The request timed out.");
                                          }),
               platform::URLError);
  EXPECT_THROW(ModelHub::loadWithRecovery(Repo::campPlus, models.path(), {embedder}, std::nullopt,
                                          DownloadConfig::defaultConfig(), {},
                                          []() -> int { throw platform::CancellationError(); }),
               platform::CancellationError);
  EXPECT_TRUE(logged("Load failed with transient network error; preserving model cache for resume. The request timed out."));
  EXPECT_TRUE(logged("Load cancelled; preserving model cache. The operation was cancelled."));
  EXPECT_TRUE(fs::exists(repoFolder() / embedder / "coremldata.bin"));
  EXPECT_TRUE(hub.requests().empty());
}

TEST_F(ModelLoadingTest, PinnedRevisionWithoutMarkerNeedsEveryFile) {
  OfflineScope offline(true);
  const fs::path diarizerFolder = models / Repo(Repo::diarizer).folderName();
  fs::create_directories(diarizerFolder);
  std::ofstream(diarizerFolder / "present.bin") << "bytes";
  try {
    ModelHub::loadWithRecovery(Repo::diarizer, models.path(), {"present.bin"}, std::nullopt,
                               DownloadConfig::defaultConfig(), {}, [] { return 1; });
    ADD_FAILURE() << "a folder without the pinned revision's marker counted";
  } catch (const DownloadError& error) {
    EXPECT_EQ(error.missing(), std::vector<std::string>{"present.bin"});
  }
}

TEST_F(ModelLoadingTest, ClearingCaches) {
  testsupport::TempDir home;
  testsupport::ScopedEnv data("XDG_DATA_HOME", (home / "data").c_str());
  testsupport::ScopedEnv cache("XDG_CACHE_HOME", (home / "cache").c_str());
  ModelHub::clearAllCaches();  // nothing there: only the line
  EXPECT_TRUE(logged("All model caches cleared"));
  home.write("data/Vocastrand/Models/campplus/a.bin", "a");
  home.write("data/Vocastrand/keep.txt", "k");
  home.write("cache/vocastrand/voices/b.bin", "b");
  ModelHub::clearCache(Repo::campPlus, home / "data/Vocastrand/Models");
  EXPECT_FALSE(fs::exists(home / "data/Vocastrand/Models/campplus"));
  EXPECT_TRUE(fs::exists(home / "data/Vocastrand/Models"));
  ModelHub::clearAllCaches();
  EXPECT_FALSE(fs::exists(home / "data/Vocastrand/Models"));
  EXPECT_FALSE(fs::exists(home / "cache/vocastrand"));
  EXPECT_TRUE(fs::exists(home / "data/Vocastrand/keep.txt"));
}

// Loading and downloading judge a revision marker with one UTF-8 test: a marker that downloading
// would throw away (here an overlong encoding of "/") never counts as a complete cache.
TEST_F(ModelLoadingTest, AnIllFormedRevisionMarkerNeverCounts) {
  const std::string revision = "v1\xC0\xAF";
  ModelRegistry::setRevisionOverrides({{remote, revision}});
  struct Restore {
    ~Restore() { ModelRegistry::setRevisionOverrides({}); }
  } restore;
  OfflineScope offline(true);
  fs::create_directories(repoFolder());
  std::ofstream(repoFolder() / ModelCache::revisionMarkerName) << revision << "\n";
  std::ofstream(repoFolder() / "present.bin") << "bytes";
  try {
    ModelHub::loadWithRecovery(Repo::campPlus, models.path(), {"present.bin"}, std::nullopt,
                               DownloadConfig::defaultConfig(), {}, [] { return 1; });
    ADD_FAILURE() << "a folder with an ill-formed revision marker counted as complete";
  } catch (const DownloadError& error) {
    EXPECT_EQ(error.missing(), std::vector<std::string>{"present.bin"});
  }
}

// The load time keeps its decimal point whatever the process locale says.
TEST_F(ModelLoadingTest, TheLoadTimeIsWrittenWithAPointUnderAGermanLocale) {
  testsupport::ScopedLocale german(testsupport::kGermanLocale);
  ASSERT_TRUE(german.applied()) << testsupport::kGermanLocaleHint;
  ModelHub::loadModels(Repo::campPlus, {preprocessor, embedder}, models.path(), platform::ml::MLComputeUnits::all);
  const std::regex line(R"(^Compiled model \S+ in [0-9]+\.[0-9]{2} ms :: Linux )");
  std::vector<std::string> compiled;
  for (const auto& message : log.messages("DownloadUtils")) {
    if (message.starts_with("Compiled model ")) compiled.push_back(message);
  }
  ASSERT_EQ(compiled.size(), 2u);
  for (const auto& message : compiled) EXPECT_TRUE(std::regex_search(message, line)) << message;
}
