/*
 * Runs the resource downloader against a fake hub on this machine and checks both the files it
 * leaves on disk and the requests it made. Each test publishes files on the hub, calls an ensure
 * function and then reads the folder, the hub's request log or the recorded log lines. Environment
 * variables set by the fixture point the downloader at the hub and at a temporary cache, so they
 * must be in place before the first call. Many tests clear the request log and call again, because
 * an empty log is the proof that present files cause no network traffic. The first half covers the
 * lexicon and the G2P models, the second the voice packs and the legacy model sets.
 */
#include "speech/rivaru/RivaruAneResourceDownloader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <mutex>

#include <nlohmann/json.hpp>

#include "speech/catalog/ModelNames.hpp"
#include "speech/rivaru/RivaruAneError.hpp"
#include "speech/rivaru/RivaruAneVoicePack.hpp"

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

// Replaces a file that already exists, which one test uses to damage a downloaded bundle.
void writeFile(const fs::path& file, const std::string& content) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
}

// Puts every file below `folder` on the hub under `prefix`.
void publish(const testsupport::FakeHub& hub, const fs::path& folder, const std::string& prefix) {
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    // Folders are skipped because the hub is given files only. The path below the folder is kept,
    // so model.pt published under the prefix G2PEncoder.mlmodelc becomes
    // G2PEncoder.mlmodelc/model.pt.
    if (!entry.is_regular_file()) continue;
    hub.addFile(repo, prefix + "/" + entry.path().lexically_relative(folder).string(), readFile(entry.path()));
  }
}

// Gives each test its own hub, folders, environment and log, so that counts and messages start
// from nothing.
class RivaruAneResourceDownloaderTest : public ::testing::Test {
 protected:
  RivaruAneResourceDownloaderTest()
      : registry("REGISTRY_URL", hub.baseURL().c_str()),
        cache("XDG_CACHE_HOME", (dir.path() / "cache").c_str()),
        ci("CI", nullptr) {}

  fs::path models() const { return dir.path() / "models"; }
  fs::path rivaru() const { return models() / "rivaru"; }
  // Counts file downloads only, by the "/resolve/" part of the path; other requests to the hub are
  // left out. The default empty text is found in any path, so it counts every download.
  size_t resolveRequests(const std::string& containing = "") const {
    size_t count = 0;
    for (const auto& request : hub.requests()) {
      count += request.path.find("/resolve/") != std::string::npos && request.path.find(containing) != std::string::npos;
    }
    return count;
  }
  // The English G2P files (tiny working networks) and two multilingual bundles on the hub.
  void publishG2PAssets() {
    // The files are read into strings as they are published, so this folder is needed only until
    // the function returns.
    testsupport::TempDir staging;
    g2ptest::writeEnglishModels(staging.path());
    g2ptest::writeMultilingualEncoder(staging.path());
    g2ptest::writeEchoDecoder(staging.path());
    for (const char* name : {"G2PEncoder.mlmodelc", "G2PDecoder.mlmodelc", "MultilingualG2PEncoder.mlmodelc",
                             "MultilingualG2PDecoder.mlmodelc"}) {
      publish(hub, staging.path() / name, name);
    }
    // A single file, so it is added directly; publish walks a folder.
    hub.addFile(repo, "g2p_vocab.json", readFile(staging.path() / "g2p_vocab.json"));
  }

  // The hub and the folder are declared before the environment members because those are
  // initialised from the hub's address and the folder's path. Members are built in declaration
  // order, so moving these two down would read them before they exist.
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

  // With the log emptied, a single request by the second call would show.
  hub.clearLog();
  EXPECT_EQ(downloader::ensureEnglishLexicon(models()), rivaru());
  EXPECT_TRUE(hub.requests().empty());

  // Without a folder the cache root's Models folder is used.
  EXPECT_EQ(downloader::ensureEnglishLexicon(), dir.path() / "cache" / "vocastrand" / "Models" / "rivaru");
  EXPECT_TRUE(fs::exists(dir.path() / "cache" / "vocastrand" / "Models" / "rivaru" / "us_lexicon_cache.json"));
}

TEST_F(RivaruAneResourceDownloaderTest, EnglishLexiconFailuresWarnAndAnswerNothing) {
  // Nothing is published, so the hub answers 404. The failure comes back as an empty optional and
  // a warning, not as an exception, so a caller can go on without the lexicon.
  EXPECT_EQ(downloader::ensureEnglishLexicon(models()), std::nullopt);
  EXPECT_TRUE(fs::is_directory(rivaru()));  // the folder is made before the fetch
  EXPECT_FALSE(fs::exists(rivaru() / "us_lexicon_cache.json"));
  EXPECT_EQ(log.messages("RivaruAneResourceDownloader").back(),
            "English lexicon cache unavailable (Unexpected response (status 404) while downloading "
            "us_lexicon_cache.json) — falling back to BART G2P only");

  // The port is held for the whole test without a listener, so the connection itself fails instead
  // of giving an HTTP status.
  const testsupport::ReservedLoopbackPort nothingListens;
  testsupport::ScopedEnv unreachable("REGISTRY_URL", ("http://127.0.0.1:" + std::to_string(nothingListens.number())).c_str());
  EXPECT_EQ(downloader::ensureEnglishLexicon(models()), std::nullopt);
  const std::string warning = log.messages("RivaruAneResourceDownloader").back();
  // Only the fixed start and end are compared, because the text of a connection error depends on
  // the system.
  EXPECT_TRUE(warning.starts_with("English lexicon cache unavailable (")) << warning;
  EXPECT_TRUE(warning.ends_with(") — falling back to BART G2P only")) << warning;
}

TEST_F(RivaruAneResourceDownloaderTest, G2PAssetsComeAsOneSetWhenAnyFileIsMissing) {
  publishG2PAssets();
  std::mutex mutex;
  std::vector<double> fractions;
  downloader::ensureG2PAssets(models(), [&](const vocastrand::models::DownloadProgress& progress) {
    // The test guards the vector itself, so it does not matter which thread reports the progress.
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
  // The message appears once for the whole set, not once per file or bundle.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Downloading shared rivaru G2P assets from HuggingFace..."), 1);

  hub.clearLog();
  downloader::ensureG2PAssets(models());
  EXPECT_TRUE(hub.requests().empty());  // everything present: no network

  // One missing file is enough to start the download again, even though both bundles are still
  // complete.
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
  // The bundle's folder and its coremldata.bin remain, so this shows that the presence of the
  // folder alone does not count as complete.
  fs::remove(rivaru() / "MultilingualG2PEncoder.mlmodelc" / "model.pt");
  downloader::ensureMultilingualG2PAssets(models());
  EXPECT_EQ(resolveRequests("MultilingualG2PEncoder.mlmodelc/model.pt"), 1u);
  // The decoder bundle is still complete, so not one of its files is requested.
  EXPECT_EQ(resolveRequests("MultilingualG2PDecoder.mlmodelc"), 0u);
  EXPECT_TRUE(fs::exists(rivaru() / "MultilingualG2PEncoder.mlmodelc" / "model.pt"));
}

// Offline mode stops the model-set downloads, not the single-file fetch of the lexicon.
TEST_F(RivaruAneResourceDownloaderTest, OfflineModeFailsModelSetsButNotTheLexicon) {
  // The files are on the hub, so the errors below come from the offline mode and not from missing
  // files.
  publishG2PAssets();
  hub.addFile(repo, "us_lexicon_cache.json", "{}");
  // The mode is set through static functions and would carry over into later tests. The destructor
  // switches it off however the test ends, including by an exception.
  struct Offline {
    Offline() { vocastrand::models::HFClient::setOfflineMode(true); }
    ~Offline() { vocastrand::models::HFClient::setOfflineMode(false); }
  } offline;
  EXPECT_THROW(downloader::ensureG2PAssets(models()), vocastrand::models::DownloadError);
  EXPECT_THROW(downloader::ensureMultilingualG2PAssets(models()), vocastrand::models::DownloadError);
  // The model sets failed before asking the hub for any file.
  EXPECT_EQ(resolveRequests(), 0u);
  // Still inside the offline scope, and the lexicon arrives all the same.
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
  // The lexicon takes the rivaru folder that the downloader returned, whereas the G2P model below
  // takes its parent. The set lists each phoneme that the JSON above uses.
  lexicon.ensureLoaded(*folder, {"h", "ə", "l", "O", "j", "u", "ɛ", "s"});
  const auto tables = lexicon.lexicons();
  auto g2p = vocastrand::frontend::G2PModel::shared(models());
  // The files were fetched above, so the model has what it needs before the phonemizer first calls
  // it as the fallback.
  g2p->ensureModelsAvailable();
  const vocastrand::frontend::RivaruAneEnglishPhonemizer phonemizer(tables.word, tables.caseSensitive, {}, {".", ","});
  const std::string phonemes =
      phonemizer.phonemize("Hello, US zorbl.", [&](const std::string& key) { return g2p->phonemize(key); });
  // Each word takes another path. "Hello" is found in lower case in the word table. "US" is in
  // neither table and is spelled from the entries for U and S, giving "ju ɛs". "zorbl" is unknown
  // and goes to the G2P model, whose tiny test network answers ZORBL.
  EXPECT_EQ(phonemes, "həlO, ju ɛs ZORBL.");
}

// --- legacy model sets and voice packs ---------------------------------------------------------

constexpr std::size_t voicePackSize = 522'240;

// A pack is 510 rows of 256 four-byte floats, 510 * 256 * 4 = 522240 bytes. Only the length has to
// be right here; the fill character lets a test see which file it received.
std::string binaryVoice(char fill) { return std::string(voicePackSize, fill); }

// Each row is filled with its own number, so a value in the converted pack tells which key it came
// from.
std::string jsonVoice() {
  nlohmann::json object = nlohmann::json::object();
  // The keys are text and the JSON object sorts them as text: "1", "10", "100", "101" and so on.
  // The converter therefore has to place rows by their number; taken in file order, the tenth row
  // would be 107.
  for (int row = 1; row <= 510; ++row) object[std::to_string(row)] = std::vector<float>(256, static_cast<float>(row));
  return object.dump();
}

TEST_F(RivaruAneResourceDownloaderTest, VoiceNamesAreSanitisedAndPacksStoredWhereTheVariantKeepsThem) {
  using vocastrand::rivaru::RivaruAneVariant;
  const fs::path ane = models() / "rivaru-82m-coreml" / "ANE";
  const fs::path aneZh = models() / "rivaru-82m-coreml" / "ANE-zh";
  // French has no folder of its own and shares ANE, while Mandarin uses ANE-zh.
  EXPECT_EQ(downloader::repositoryDirectory(RivaruAneVariant::french, models()), ane);
  EXPECT_EQ(downloader::repositoryDirectory(RivaruAneVariant::mandarin, models()), aneZh);

  hub.addFile(repo, "ANE/afheart.bin", binaryVoice('h'));
  hub.addFile(repo, "ANE/af_bella.bin", binaryVoice('b'));
  hub.addFile(repo, "ANE-zh/voices/zf_002.bin", binaryVoice('z'));
  // The space and the exclamation mark are dropped before the name is used, for the request as
  // well as for the file: "af heart!" becomes afheart. The underscore in af_bella below is kept.
  EXPECT_EQ(downloader::ensureVoicePack("af heart!", ane, RivaruAneVariant::english), ane / "afheart.bin");
  EXPECT_EQ(readFile(ane / "afheart.bin"), binaryVoice('h'));
  EXPECT_EQ(downloader::ensureVoicePack("af_bella", ane, RivaruAneVariant::english), ane / "af_bella.bin");
  // Mandarin packs lie in a voices subfolder, on the hub and on disk, unlike the packs in ANE.
  EXPECT_EQ(downloader::ensureVoicePack("zf_002", aneZh, RivaruAneVariant::mandarin), aneZh / "voices/zf_002.bin");
  EXPECT_EQ(readFile(aneZh / "voices/zf_002.bin"), binaryVoice('z'));
  const auto lines = log.messages("RivaruAneResourceDownloader");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Downloading voice pack 'zf_002' (mandarin) from HuggingFace..."),
            lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Downloaded voice pack 'zf_002' (510 KB)"), lines.end());

  // A voice file that is already there is returned unchanged, whatever its size.
  writeFile(ane / "am_adam.bin", "short");
  hub.clearLog();
  // This voice was never published, so the result can only come from the file on disk.
  EXPECT_EQ(downloader::ensureVoicePack("am_adam", ane, RivaruAneVariant::english), ane / "am_adam.bin");
  EXPECT_TRUE(hub.requests().empty());

  // A name of hyphens alone is refused, and the message quotes it as it was given. The log was
  // cleared above and stays empty, so the refusal comes before any request.
  try {
    downloader::ensureVoicePack("---", ane, RivaruAneVariant::english);
    ADD_FAILURE() << "accepted";
  } catch (const vocastrand::rivaru::RivaruAneError& error) {
    EXPECT_STREQ(error.what(), "RivaruAne download failed: Invalid voice name: ---");
  }
  EXPECT_TRUE(hub.requests().empty());
}

TEST_F(RivaruAneResourceDownloaderTest, AVoiceWithoutAUsableBinaryFallsBackToJSONOrIsNotFound) {
  using vocastrand::rivaru::RivaruAneVariant;
  const fs::path ane = models() / "rivaru-82m-coreml" / "ANE";
  hub.addFile(repo, "ANE/ef_dora.bin", std::string(voicePackSize - 1, 'x'));  // one byte short: not written
  hub.addFile(repo, "voices/ef_dora.json", jsonVoice());
  // The returned path is the binary one even though the data came from JSON, so a caller need not
  // know which form was used.
  EXPECT_EQ(downloader::ensureVoicePack("ef_dora", ane, RivaruAneVariant::spanish), ane / "ef_dora.bin");
  const auto pack = vocastrand::rivaru::RivaruAneVoicePack::load(ane / "ef_dora.bin");
  // The keys count from 1 and the storage from 0, so key "10" starts at 256 * 9 = 2304.
  EXPECT_EQ(pack.storage()[256 * 9], 10.0f);  // row 10 of the JSON
  EXPECT_EQ(log.messages("RivaruAneResourceDownloader").back(),
            "Converted voice pack 'ef_dora' from voices/ef_dora.json (" + std::to_string(jsonVoice().size() / 1024) +
                " KB → 510 KB)");

  // Neither form usable: not found, with the variant's known voices.
  hub.addFile(repo, "voices/af_nobody.json", "{\"1\": []}");
  // There is no binary for this voice, and the JSON has a single row without values, so both forms
  // fail.
  try {
    downloader::ensureVoicePack("af_nobody", ane, RivaruAneVariant::english);
    ADD_FAILURE() << "accepted";
  } catch (const vocastrand::rivaru::RivaruAneError& error) {
    EXPECT_EQ(error.kind(), vocastrand::rivaru::RivaruAneErrorKind::voiceNotFound);
    const std::string text = error.what();
    EXPECT_TRUE(text.starts_with("RivaruAne voice 'af_nobody' is not available for the english variant. Available: "
                                 "af_alloy, af_aoede, "))
        << text;
    // The start and the end of the list are enough here; the names in between may change without
    // breaking the test.
    EXPECT_TRUE(text.ends_with(", zm_yunxia, zm_yunyang")) << text;
  }
  // A file left behind would do harm: the next call would return it as a present voice without
  // looking at its size.
  EXPECT_FALSE(fs::exists(ane / "af_nobody.bin"));

  // Japanese voices have no JSON form: a missing binary is not found at once.
  hub.clearLog();
  const fs::path aneJa = models() / "rivaru-82m-coreml" / "ANE-ja";
  EXPECT_THROW(downloader::ensureVoicePack("jm_kumo", aneJa, RivaruAneVariant::japanese), vocastrand::rivaru::RivaruAneError);
  // Exactly one request, the one for the binary checked below: the miss is neither repeated nor
  // followed by a request for JSON.
  EXPECT_EQ(resolveRequests(), 1u);
  EXPECT_EQ(resolveRequests("ANE-ja/voices/jm_kumo.bin"), 1u);
}

TEST_F(RivaruAneResourceDownloaderTest, LegacyModelSetsComeThroughTheHubAfterTheRepair) {
  using vocastrand::rivaru::RivaruAneVariant;
  const fs::path ane = models() / "rivaru-82m-coreml" / "ANE";
  for (const std::string& name : vocastrand::catalog::ModelNames::RivaruAne::requiredCoreMLModels()) {
    // This text carries the flexible-shape marker that the repair looks for, so the published
    // bundles pass it untouched.
    hub.addFile(repo, "ANE/" + name + "/model.mil", "[FlexibleShapeInformation = 1]");
    hub.addFile(repo, "ANE/" + name + "/coremldata.bin", "{}");
  }
  hub.addFile(repo, "ANE/vocab.json", "{}");
  hub.addFile(repo, "ANE/af_heart.bin", binaryVoice('h'));
  EXPECT_EQ(downloader::ensureModels(RivaruAneVariant::french, models()), ane);
  EXPECT_EQ(log.messages("RivaruAneResourceDownloader").back(),
            "Downloading quorveth Rivaru models (french) from HuggingFace...");
  EXPECT_TRUE(fs::exists(ane / "RivaruTail_v2.mlmodelc/model.mil"));

  hub.clearLog();
  // The set was fetched for French, but both variants share the ANE folder, so English finds it
  // there without a request.
  EXPECT_EQ(downloader::ensureModels(RivaruAneVariant::english, models()), ane);
  EXPECT_TRUE(hub.requests().empty());
  EXPECT_EQ(log.messages("RivaruAneResourceDownloader").back(),
            "quorveth Rivaru models (english) found in cache at " + ane.string());

  // The vocabulary belongs to the set: with every model bundle in place, its absence alone brings
  // it back from the hub.
  fs::remove(ane / "vocab.json");
  EXPECT_EQ(downloader::ensureModels(RivaruAneVariant::english, models()), ane);
  EXPECT_EQ(resolveRequests("ANE/vocab.json"), 1u);
  EXPECT_TRUE(fs::exists(ane / "vocab.json"));

  // A bundle without the flexible-shape marker is repaired before the presence test.
  writeFile(ane / "RivaruAlbert.mlmodelc/model.mil", "old program");
  hub.clearLog();
  EXPECT_EQ(downloader::ensureModels(RivaruAneVariant::english, models()), ane);
  EXPECT_EQ(readFile(ane / "RivaruAlbert.mlmodelc/model.mil"), "[FlexibleShapeInformation = 1]");
  // The damaged file was present, so a test for presence alone would have accepted it. It is the
  // content that causes the single new fetch.
  EXPECT_EQ(resolveRequests("RivaruAlbert.mlmodelc/model.mil"), 1u);
}

}  // namespace
