// Fetching multilingual variants from the fake hub: fetched once, an interrupted download
// completed, a corrupt tokenizer repaired (and a failed repair reported), packages never fetched,
// two processes fetching one variant at once downloading it once; then preloading the fetched
// folder as a shared set.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "speech/asr/streaming/multilingual/NemotronMultilingualVariantDownload.hpp"
#include "speech/asr/streaming/multilingual/StreamingNemotronMultilingualAsrManager.hpp"
#include "speech/catalog/Repo.hpp"
#include "tests/support/FakeHub.hpp"
#include "tests/support/MultilingualForge.hpp"
#include "tests/support/RecordingLog.hpp"
#include "tests/support/TempDir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vocastrand::asr::streaming;
namespace Variant = NemotronMultilingualVariantDownload;
// Log category the tests filter recorded messages by, so lines logged under other categories
// cannot shift what front() and back() return.
constexpr const char* kCategory = "NemotronMultilingualStreaming";

// Reads the whole file as raw bytes, since model files are compared as well as JSON. A file that
// cannot be opened gives an empty string, not an error.
std::string readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Each test gets a fresh fake hub, a forged folder that the hub serves and an empty models folder
// to download into. Tests call downloadVariant against them, then judge the result by the files on
// disk, the hub's request log and the recorded log messages.
class MultilingualVariantDownload : public ::testing::Test {
 protected:
  // Needs the hub already constructed, because its base URL is what REGISTRY_URL is set to.
  MultilingualVariantDownload() : env("REGISTRY_URL", hub.baseURL().c_str()) {
    testsupport::multilingual::writeVariant(forged / "latin/40ms", {.models = {"encoder", "decoder_joint"}});
    // A source package beside the compiled models: never fetched.
    testsupport::multilingual::writeModel("joint", forged / "latin/40ms/joint.mlpackage");
    // The package is written into the served tree too, so its absence after a download shows that
    // it was skipped.
    hub.addFolder(repo, forged.path());
  }

  // Counts only requests for file contents, recognised by "/resolve/" in the path, so other
  // requests to the hub do not disturb the expected numbers. Calling hub.clearLog() first limits
  // the count to what follows.
  std::size_t fileRequests(const std::string& containing = "") const {
    std::size_t count = 0;
    for (const auto& request : hub.requests()) {
      if (request.path.find("/resolve/") != std::string::npos && request.path.find(containing) != std::string::npos) {
        ++count;
      }
    }
    return count;
  }

  // Where a 40-ms download lands for the languages these tests ask for: fr, es and it all map to
  // latin, so they share this one folder.
  fs::path folder() const { return models / "nemotron-multilingual/latin/40ms"; }

  // Declaration order matters: members are built top to bottom, so hub must stay above env, whose
  // initialiser asks it for the URL.
  testsupport::FakeHub hub;
  testsupport::ScopedEnv env;
  testsupport::TempDir forged{"multilingual-forged"};
  testsupport::TempDir models{"multilingual-models"};
  // Initialised before the constructor's body runs, which registers the forged folder under this
  // name.
  const std::string repo = vocastrand::catalog::Repo(vocastrand::catalog::Repo::nemotronMultilingual).remotePath();
};

TEST(MultilingualVariantPaths, LanguageFoldersAndVariantPaths) {
  // Case, a region suffix and a spelled-out name make no difference: "EN-us" and "english" land in
  // the same folder as "en".
  for (const std::string code : {"en", "EN-us", "english", "pt-BR", "de", "es", "it", "fr"}) {
    EXPECT_EQ(Variant::languageDirectory(code), "latin") << code;
  }
  for (const std::string code : {"ja", "zh", "ru", "", "ko"}) EXPECT_EQ(Variant::languageDirectory(code), "multilingual");
  EXPECT_EQ(Variant::variantPath("fr", 1120), "latin/1120ms");
  EXPECT_EQ(Variant::variantPath("ko", 1120), "multilingual/1120ms");
  EXPECT_EQ(Variant::variantFolder("ko", 560, fs::path("/m")), fs::path("/m/nemotron-multilingual/multilingual/560ms"));
}

TEST(MultilingualVariantPaths, CorruptBlankEntries) {
  testsupport::TempDir dir("multilingual-tokenizer");
  std::ofstream(dir / "metadata.json") << testsupport::multilingual::metadataJson();
  struct Case {
    std::string tokenizer;
    bool corrupt;
  };
  // A blank under a second numeric id makes the file corrupt; one at 6 alone does not. Signed keys
  // count as numbers, so "+5" is a stray blank while "+6" is the same id as 6. Keys that are not
  // numbers, such as "12a", or that overflow are ignored. A nested vocabulary, an array, a
  // non-string value or unparsable text is reported as not corrupt.
  const std::vector<Case> cases{
      {R"({"0": "a", "6": "<blank>"})", false},
      {R"({"0": "a"})", false},
      {R"({"0": "a", "6": "<blank>", "3": "<blank>"})", true},
      {R"({"+5": "<blank>", "6": "<blank>"})", true},
      {R"({"abc": "<blank>", "12a": "<blank>", "6": "<blank>"})", false},
      {R"({"+6": "<blank>", "-0": "a"})", false},
      {R"({"vocab": {"1": "<blank>", "2": "<blank>"}})", false},
      {R"(["<blank>", "<blank>"])", false},
      {R"({"1": "<blank>", "2": 3})", false},
      {"not json", false},
      {R"({"99999999999999999999": "<blank>"})", false},
  };
  for (const auto& c : cases) {
    // The temporary stream closes at the end of this statement, so the check on the next line
    // reads the complete text.
    std::ofstream(dir / "tokenizer.json", std::ios::trunc) << c.tokenizer;
    EXPECT_EQ(Variant::tokenizerHasCorruptBlankEntry(dir / "tokenizer.json", dir / "metadata.json"), c.corrupt)
        << c.tokenizer;
  }
  EXPECT_FALSE(Variant::tokenizerHasCorruptBlankEntry(dir / "tokenizer.json", dir / "absent.json"));
}

TEST_F(MultilingualVariantDownload, AVariantIsFetchedOnceWithoutPackages) {
  testsupport::RecordingLog log;
  const auto fetched = Variant::downloadVariant("fr-FR", 40, models.path());
  EXPECT_EQ(fetched.folder, folder());
  EXPECT_EQ(fetched.tokenizerRepairFailure, std::nullopt);
  EXPECT_EQ(readFile(folder() / "tokenizer.json"), testsupport::multilingual::tokenizerJson());
  EXPECT_TRUE(fs::exists(folder() / "encoder.mlmodelc/model.pt"));
  EXPECT_FALSE(fs::exists(folder() / "joint.mlpackage"));
  EXPECT_EQ(fileRequests(".mlpackage"), 0U);
  EXPECT_EQ(log.messages(kCategory).front(), "Downloading multilingual variant latin/40ms (.mlmodelc only)...");

  // With the log emptied, the check below proves the cached path sends no request at all, not even
  // a listing.
  hub.clearLog();
  EXPECT_EQ(Variant::downloadVariant("es", 40, models.path()).folder, folder());
  EXPECT_TRUE(hub.requests().empty());
  EXPECT_EQ(log.messages(kCategory).back(), "Using cached multilingual variant at " + folder().string());

  // The fetched folder preloads as a shared set.
  const auto shared = StreamingNemotronMultilingualAsrManager::downloadAndPreloadShared("it", 40, models.path());
  EXPECT_NE(shared.models.decoderJoint, nullptr);
  EXPECT_EQ(shared.config.chunkMs, 40);
}

TEST_F(MultilingualVariantDownload, AnInterruptedDownloadIsCompleted) {
  Variant::downloadVariant("fr", 40, models.path());
  // What an interrupted fetch leaves: metadata.json in place, a transfer cut short, a file not begun.
  fs::rename(folder() / "encoder.mlmodelc/model.pt", folder() / "encoder.mlmodelc/model.pt.partial");
  fs::resize_file(folder() / "encoder.mlmodelc/model.pt.partial", 10);
  fs::remove(folder() / "tokenizer.json");
  // A model is reported by its folder name even though the folder exists and lacks just one file
  // inside.
  EXPECT_EQ(Variant::missingVariantFiles(folder()), (std::vector<std::string>{"encoder.mlmodelc", "tokenizer.json"}));
  hub.clearLog();
  testsupport::RecordingLog log;
  Variant::downloadVariant("fr", 40, models.path());
  // One request for model.pt and one for tokenizer.json; files already in place are not fetched
  // again.
  EXPECT_EQ(fileRequests(), 2U);
  // Compared inside EXPECT_TRUE so that a mismatch does not print binary contents.
  EXPECT_TRUE(readFile(folder() / "encoder.mlmodelc/model.pt") == readFile(forged / "latin/40ms/encoder.mlmodelc/model.pt"));
  EXPECT_TRUE(Variant::missingVariantFiles(folder()).empty());
  EXPECT_TRUE(log.messages(kCategory).front().starts_with("Completing multilingual variant latin/40ms"));
  EXPECT_NO_THROW(StreamingNemotronMultilingualAsrManager::preloadShared(folder()));
}

TEST_F(MultilingualVariantDownload, ACorruptBlankIsRepairedAndAFailedRepairIsReported) {
  Variant::downloadVariant("fr", 40, models.path());
  const std::string corrupt = R"({"0": "▁a", "1": "<blank>", "6": "<blank>"})";
  std::ofstream(folder() / "tokenizer.json", std::ios::trunc) << corrupt;
  // A backup left by an earlier repair must neither block this one nor survive it.
  std::ofstream(folder() / "tokenizer.json.corrupt") << "stale backup";
  hub.clearLog();
  testsupport::RecordingLog log;
  const auto repaired = Variant::downloadVariant("fr", 40, models.path());
  EXPECT_EQ(repaired.tokenizerRepairFailure, std::nullopt);
  EXPECT_EQ(readFile(folder() / "tokenizer.json"), testsupport::multilingual::tokenizerJson());
  EXPECT_FALSE(fs::exists(folder() / "tokenizer.json.corrupt"));
  EXPECT_EQ(fileRequests(), 1U);
  EXPECT_EQ(log.messages(kCategory).back(), "Repaired tokenizer.json for latin/40ms");

  // The hub cannot deliver the file: the old one is put back and the failure reported.
  std::ofstream(folder() / "tokenizer.json", std::ios::trunc) << corrupt;
  hub.setFaults("{\"" + hub.resolvePath(repo, "latin/40ms/tokenizer.json") + R"(": [{"status": 404, "times": -1}]})");
  // A failed repair does not throw: the folder is still returned, with the reason in
  // tokenizerRepairFailure.
  const auto failed = Variant::downloadVariant("fr", 40, models.path());
  EXPECT_EQ(failed.folder, folder());
  ASSERT_TRUE(failed.tokenizerRepairFailure.has_value());
  EXPECT_EQ(readFile(folder() / "tokenizer.json"), corrupt);
  EXPECT_FALSE(fs::exists(folder() / "tokenizer.json.corrupt"));
  const auto records = log.records();
  EXPECT_EQ(records.back().type, vocastrand::AppLogger::RecordType::error);
  EXPECT_TRUE(records.back().message.starts_with("Could not re-download tokenizer.json ("));
}

TEST_F(MultilingualVariantDownload, TwoProcessesFetchingOneVariantDownloadItOnce) {
  // A slow encoder program keeps the first fetch busy while the second process arrives.
  hub.setFaults("{\"" + hub.resolvePath(repo, "latin/40ms/encoder.mlmodelc/model.pt") + R"(": [{"rate": 4000}]})");
  // Both processes call downloadVariant on the same models folder, and the parent does not wait
  // for the child first.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Exit codes: 0 for the expected folder, 2 for a different one, 1 if the download threw.
    int status = 1;
    try {
      status = Variant::downloadVariant("fr", 40, models.path()).folder == folder() ? 0 : 2;
    } catch (...) {
    }
    ::_exit(status);
  }
  const auto fetched = Variant::downloadVariant("fr", 40, models.path());
  int status = 0;
  // Waiting here means both fetches are over before the requests are counted.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(fetched.folder, folder());
  for (const std::string file : {"metadata.json", "tokenizer.json", "encoder.mlmodelc/model.pt",
                                 "decoder_joint.mlmodelc/coremldata.bin"}) {
    // Exactly one request per file across both processes; a second fetch by the later arrival
    // would make it 2.
    EXPECT_EQ(fileRequests("latin/40ms/" + file), 1U) << file;
  }
  EXPECT_TRUE(Variant::missingVariantFiles(folder()).empty());
}

}  // namespace
