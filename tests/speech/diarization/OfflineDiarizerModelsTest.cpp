// The offline model set served by the fake hub as a forged tone-driven set with the real file
// names: the two load groups and their compute units, purge-and-retry per group, offline mode and
// cancellation, and the PLDA psi parameter file.
#include "speech/diarization/OfflineDiarizerModels.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <random>

#include "platform/core/DomainError.hpp"
#include "speech/diarization/OfflineDiarizationError.hpp"
#include "speech/models/HFClient.hpp"
#include "tests/speech/diarization/OfflineTestSupport.hpp"
#include "tests/support/FakeHub.hpp"
#include "tests/support/RecordingLog.hpp"
#include "tests/support/Thrown.hpp"

namespace {

using namespace vocastrand::diarization;
using platform::ml::MLComputeUnits;
using testsupport::thrownBy;
namespace fs = std::filesystem;
namespace ModelHub = vocastrand::models::ModelHub;

// Copies the floats' in-memory bytes, four per value, so {0.5F, -2.25F} becomes an eight-byte
// string that may hold zero bytes.
std::string bytesOf(const std::vector<float>& values) {
  std::string bytes(values.size() * 4, '\0');
  std::memcpy(bytes.data(), values.data(), bytes.size());  // little-endian on this machine
  return bytes;
}

// dump() adds the quotes and escapes line breaks in wrapped base64, so the file stays valid JSON
// and the loader meets those breaks only after parsing.
std::string parameterFile(const std::string& base64) {
  return R"({"tensors": {"psi": {"data_base64": )" + nlohmann::json(base64).dump() + "}}}";
}

// Files are added from the lowest priority to the highest and none is removed, so every load has
// to switch to the newest one. In the reverse order the first file would win each time and the
// other places would go untested.
TEST(OfflineDiarizerModelsTest, PsiComesFromTheFirstParameterFileFound) {
  testsupport::TempDir dir;
  const auto folder = dir.path();
  EXPECT_EQ(OfflineDiarizerModels::defaultModelsDirectory().filename(), "Models");

  // With nothing written yet, the error has to name the folder that was passed in, not one of the
  // places searched below it.
  auto missing = thrownBy<OfflineDiarizationError>([&] { OfflineDiarizerModels::loadPLDAPsi(folder); });
  ASSERT_TRUE(missing);
  EXPECT_EQ(std::string(missing->what()), "Processing failed: PLDA parameters file not found in " + folder.string());

  dir.write("speaker-diarization-offline/plda-parameters.json", testsupport::pldaParametersJSON({4.0F}));
  EXPECT_EQ(OfflineDiarizerModels::loadPLDAPsi(folder), std::vector<double>{4.0});
  dir.write("speaker-diarization-coreml/plda-parameters.json", testsupport::pldaParametersJSON({3.0F}));
  EXPECT_EQ(OfflineDiarizerModels::loadPLDAPsi(folder), std::vector<double>{3.0});
  dir.write("speaker-diarization/plda-parameters.json", testsupport::pldaParametersJSON({2.0F}));
  EXPECT_EQ(OfflineDiarizerModels::loadPLDAPsi(folder), std::vector<double>{2.0});
  dir.write("plda-parameters.json", testsupport::pldaParametersJSON({1.0F}));
  EXPECT_EQ(OfflineDiarizerModels::loadPLDAPsi(folder), std::vector<double>{1.0});
}

TEST(OfflineDiarizerModelsTest, PsiBytesDecodeAsLittleEndianFloatsOrFailClearly) {
  struct Case {
    const char* name;
    std::string file;
    std::vector<double> psi;  // expected values, or
    std::string failure;      // the expected description
  };
  // The appended literal contains no zero byte, so both extra bytes are added; they are too few
  // for a third four-byte float.
  const std::string twoAndABit = bytesOf({0.5F, -2.25F}) + "\x01\x02";  // 10 bytes: 2 values, 2 ignored
  // Valid base64 that yields no whole float (three bytes, or no text) is reported as an empty
  // tensor. Broken base64 and JSON of the wrong shape are both reported as a decoding failure.
  const std::vector<Case> cases = {
      {"10 bytes", parameterFile(testsupport::base64Encoded(twoAndABit)), {0.5, -2.25}, ""},
      {"line breaks and spaces", parameterFile(testsupport::base64Encoded(twoAndABit, 5) + " \r\n"), {0.5, -2.25}, ""},
      {"3 bytes", parameterFile(testsupport::base64Encoded("abc")), {}, "Processing failed: PLDA psi tensor is empty"},
      {"empty text", parameterFile(""), {}, "Processing failed: PLDA psi tensor is empty"},
      {"not base64", parameterFile("QUJD="), {}, "Processing failed: Failed to decode PLDA psi parameters"},
      {"padding inside", parameterFile("QQ==QUJD"), {}, "Processing failed: Failed to decode PLDA psi parameters"},
      {"psi as text", R"({"tensors": {"psi": "AAAAAA=="}})", {}, "Processing failed: Failed to decode PLDA psi parameters"},
      {"no tensors", R"({"psi": {"data_base64": "AAAAAA=="}})", {}, "Processing failed: Failed to decode PLDA psi parameters"},
      {"data as number", R"({"tensors": {"psi": {"data_base64": 7}}})", {}, "Processing failed: Failed to decode PLDA psi parameters"},
      {"top level list", R"([1, 2])", {}, "Processing failed: Failed to decode PLDA psi parameters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir dir;
    dir.write("plda-parameters.json", c.file);
    // An empty `failure` marks a case that must load. The values compare exactly because 0.5 and
    // -2.25 have exact float and double forms.
    if (c.failure.empty()) {
      EXPECT_EQ(OfflineDiarizerModels::loadPLDAPsi(dir.path()), c.psi);
    } else {
      auto error = thrownBy<OfflineDiarizationError>([&] { OfflineDiarizerModels::loadPLDAPsi(dir.path()); });
      ASSERT_TRUE(error);
      EXPECT_EQ(std::string(error->what()), c.failure);
    }
  }
  // Text that isn't JSON at all takes another route: the parser's own exception reaches the
  // caller, while well-formed JSON with the wrong structure gives an OfflineDiarizationError.
  testsupport::TempDir broken;
  broken.write("plda-parameters.json", "{not json");
  EXPECT_THROW(OfflineDiarizerModels::loadPLDAPsi(broken.path()), nlohmann::json::exception);
}

TEST(OfflineDiarizerModelsTest, PsiAgreesWithPythonBase64AndStruct) {
  std::mt19937 random(7);
  std::normal_distribution<float> value(0.0F, 3.0F);
  std::vector<float> psi(128);
  for (float& v : psi) v = value(random);
  // A very small magnitude and a negative zero show that the bits survive decoding without being
  // rounded or flushed to plain zero.
  psi[3] = 1e-30F;
  psi[9] = -0.0F;
  testsupport::TempDir dir;
  const auto file = dir.write("plda-parameters.json", testsupport::pldaParametersJSON(psi, 76));
  // The reference reads the same file the loader will read, so both sides decode identical text
  // and the random values need not match between standard libraries.
  const auto expected = offlinetest::reference("psi", testsupport::readFile(file));
  ASSERT_EQ(expected.size(), 128u);
  const auto loaded = OfflineDiarizerModels::loadPLDAPsi(dir.path());
  ASSERT_EQ(loaded.size(), 128u);
  for (std::size_t i = 0; i < 128; ++i) {
    // No tolerance is needed, since widening a float to a double is exact.
    EXPECT_EQ(loaded[i], expected[i]) << i;
    // -0.0 equals 0.0, so the comparison above can't see a lost sign; this one covers psi[9].
    EXPECT_EQ(std::signbit(loaded[i]), std::signbit(expected[i])) << i;
  }
}

// Offline mode is set through a free function and outlasts the call, so the destructor clears it
// even when an exception or a fatal assertion leaves the block early. It sets false and not the
// earlier value, so scopes must not be nested.
struct OfflineScope {
  explicit OfflineScope(bool offline) { ModelHub::setOfflineMode(offline); }
  ~OfflineScope() { ModelHub::setOfflineMode(false); }
};

class OfflineDiarizerModelsHubTest : public ::testing::Test {
 protected:
  OfflineDiarizerModelsHubTest()
      : registry("REGISTRY_URL", hub.baseURL().c_str()), data("XDG_DATA_HOME", (home / "data").c_str()) {
    testsupport::publishOfflineDiarizerSet(hub, offlinetest::forgedSet());
  }

  // Built from XDG_DATA_HOME as the fixture sets it; the first test checks that a load without a
  // directory logs this same path.
  fs::path root() const { return home / "data" / "Vocastrand" / "Models"; }
  fs::path cache() const { return root() / "speaker-diarization"; }

  // `hub` and `home` must stay declared before `registry` and `data`, whose initialisers read the
  // hub's URL and the home path. Members are built in declaration order, whatever order the
  // initialiser list has.
  testsupport::FakeHub hub;
  testsupport::TempDir home;
  testsupport::ScopedEnv registry;
  testsupport::ScopedEnv data;
  testsupport::RecordingLog log;
};

TEST_F(OfflineDiarizerModelsHubTest, FirstLoadDownloadsTheSetAndLoadsTwoGroups) {
  platform::ml::MLModelConfiguration configuration;
  // This differs from the `.all` a load without a configuration gets, so the checks below show
  // that the request reaches three models while FBANK stays on the CPU.
  configuration.computeUnits = MLComputeUnits::cpuAndNeuralEngine;
  const auto set = OfflineDiarizerModels::load(std::nullopt, configuration);
  ASSERT_TRUE(set.segmentationModel && set.fbankModel && set.embeddingModel && set.pldaRhoModel);
  EXPECT_EQ(set.segmentationModel->folder(), cache() / "Segmentation.mlmodelc");
  EXPECT_EQ(set.segmentationModel->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
  EXPECT_EQ(set.embeddingModel->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
  EXPECT_EQ(set.pldaRhoModel->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
  EXPECT_EQ(set.fbankModel->configuration().computeUnits, MLComputeUnits::cpuOnly);
  EXPECT_EQ(set.pldaPsi, std::vector<double>(128, 1.0));
  EXPECT_TRUE(fs::exists(cache() / "plda-parameters.json"));
  EXPECT_TRUE(log.mentions("OfflineDiarizerModels", "Loading offline diarization models from " + root().string()));
  // The text starts at the "s" after a duration, because the measured figure changes from run to
  // run.
  EXPECT_TRUE(log.mentions("OfflineDiarizerModels",
                     "s, computeUnits: segmentation/embedding/plda=.cpuAndNeuralEngine, fbank=.cpuOnly)"));
  EXPECT_EQ(hub.requestsMentioning("FBank.mlmodelc/model.pt"), 1u);

  // Forgets the download requests, so the emptiness check below speaks for the second load alone:
  // a complete cache is used without contacting the hub.
  hub.clearLog();
  const auto again = OfflineDiarizerModels::load(root());
  EXPECT_EQ(again.segmentationModel->configuration().computeUnits, MLComputeUnits::all);
  EXPECT_TRUE(log.mentions("OfflineDiarizerModels", "computeUnits: segmentation/embedding/plda=.all, fbank=.cpuOnly)"));
  EXPECT_TRUE(hub.requests().empty());
  EXPECT_LT(again.compilationDuration, set.compilationDuration);
}

TEST_F(OfflineDiarizerModelsHubTest, EachGroupIsPurgedAndFetchedOnceWhenItsModelIsDamaged) {
  // One damaged model stands for each load group: Segmentation for the one that follows the
  // caller's compute units, FBank for the one fixed to the CPU.
  for (const char* damaged : {"Segmentation.mlmodelc", "FBank.mlmodelc"}) {
    SCOPED_TRACE(damaged);
    // Fills the cache on the first pass; on the second it starts from the cache that the first
    // pass repaired.
    OfflineDiarizerModels::load(root());
    testsupport::spoilFile(cache() / damaged / "model.pt");
    // Cleared after the damage, so a count of one below means exactly one fresh download during
    // the repairing load.
    hub.clearLog();
    const auto set = OfflineDiarizerModels::load(root());
    EXPECT_TRUE(set.fbankModel && set.segmentationModel);
    EXPECT_TRUE(log.mentions("DownloadUtils", "First load failed: "));
    EXPECT_TRUE(log.mentions("DownloadUtils", "Deleting cache and re-downloading\u2026"));
    // The purge deletes the whole repository: every file comes again, not only the damaged one.
    EXPECT_EQ(hub.requestsMentioning("Segmentation.mlmodelc/model.pt"), 1u);
    EXPECT_EQ(hub.requestsMentioning("Embedding.mlmodelc/model.pt"), 1u);
    EXPECT_EQ(hub.requestsMentioning("FBank.mlmodelc/model.pt"), 1u);
    // Comparing with the published file proves that the spoiled bytes were replaced.
    EXPECT_EQ(testsupport::readFile(cache() / damaged / "model.pt"),
              testsupport::readFile(offlinetest::forgedSet() / damaged / "model.pt"));
  }
}

TEST_F(OfflineDiarizerModelsHubTest, OfflineModeAndCancellationKeepTheCache) {
  OfflineDiarizerModels::load(root());
  const fs::path damaged = cache() / "FBank.mlmodelc" / "model.pt";
  testsupport::spoilFile(damaged);
  hub.clearLog();
  {
    // The block ends offline mode before the cancellation part; otherwise the second load could
    // fail for being offline and not because of its token.
    OfflineScope offline(true);
    EXPECT_THROW(OfflineDiarizerModels::load(root()), std::exception);
  }
  EXPECT_TRUE(log.mentions("DownloadUtils", "Offline mode: load failed and re-download blocked. "));
  std::stop_source cancelled;
  // The stop is requested before the load begins, so no timing is involved: the damaged model must
  // lead to CancellationError and not to a purge.
  cancelled.request_stop();
  EXPECT_THROW(OfflineDiarizerModels::load(root(), std::nullopt, {}, cancelled.get_token()), platform::CancellationError);
  EXPECT_FALSE(log.mentions("DownloadUtils", "Deleting cache and re-downloading"));
  // The file still consists of nothing but 'x', as spoiled, so neither failed load deleted or
  // replaced it.
  EXPECT_EQ(testsupport::readFile(damaged), std::string(fs::file_size(damaged), 'x'));
  EXPECT_TRUE(fs::exists(cache() / "Segmentation.mlmodelc" / "model.pt"));
  EXPECT_TRUE(hub.requests().empty());
}

}  // namespace
