// Parakeet TDT model sets served by the fake hub as tiny forged sets with the real file names,
// inputs and outputs: download, validation, load with purge-and-retry, the encoder ladder, the
// local load and the manager that holds a set.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/core/Clock.hpp"
#include "platform/core/DomainError.hpp"
#include "platform/core/SystemVersion.hpp"
#include "platform/ml/MLModel.hpp"
#include "speech/asr/AsrManager.hpp"
#include "speech/asr/AsrModels.hpp"
#include "speech/models/HFClient.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/FakeHub.hpp"
#include "tests/support/ManualClock.hpp"
#include "tests/support/PeerCheck.hpp"
#include "tests/support/RecordingLog.hpp"
#include "tests/support/TdtForge.hpp"
#include "tests/support/TdtVersionSet.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using namespace vocastrand::asr;
using platform::ml::MLComputeUnits;
using platform::ml::MLModel;
namespace fs = std::filesystem;
namespace ModelHub = vocastrand::models::ModelHub;

// The destructor sets offline mode to false whatever it was before, even when a load throws, so
// later tests start online. Because no earlier value is kept, nested scopes would go back online
// as soon as the inner one ends.
struct OfflineScope {
  explicit OfflineScope(bool offline) { ModelHub::setOfflineMode(offline); }
  ~OfflineScope() { ModelHub::setOfflineMode(false); }
};

// The ladder given here replaces whatever the version's own options hold, so an omitted argument
// means a set without extra encoder lengths.
testsupport::TdtSetOptions setOptions(AsrModelVersion version, std::vector<std::int64_t> ladder = {}) {
  testsupport::TdtSetOptions options = testsupport::tdtSetOptions(version);
  options.frontEnd.ladderMilliseconds = std::move(ladder);
  return options;
}

// Forged sets, written once per process (forging takes a while) and copied onto each test's hub.
const fs::path& forgedSet(AsrModelVersion version) {
  // Both statics live until the process ends, so the folder outlasts every test that reads it.
  // Returning a reference is sound because std::map nodes don't move when other versions are added
  // later. The sets are shared between tests: damage a copy, never the folder returned here.
  static testsupport::TempDir root;
  static std::map<AsrModelVersion, fs::path> written;
  auto found = written.find(version);
  if (found == written.end()) {
    const fs::path folder = root / std::string(caseName(version));
    // Only v3 is forged with ladder lengths, 5 s and 15 s. The entry is added to the map after
    // writing succeeds, so a forge that throws is not remembered as a finished set.
    testsupport::writeTdtSet(folder, setOptions(version, version == AsrModelVersion::v3
                                                             ? std::vector<std::int64_t>{5000, 15000}
                                                             : std::vector<std::int64_t>{}));
    found = written.emplace(version, folder).first;
  }
  return found->second;
}

class AsrModelSetTest : public ::testing::Test {
 protected:
  // The two environment overrides send the code under test to the fake hub and to a data folder
  // inside the temporary home. Their initialisers read hub and home, which must therefore be
  // constructed first.
  AsrModelSetTest()
      : registry("REGISTRY_URL", hub.baseURL().c_str()), data("XDG_DATA_HOME", (home / "data").c_str()) {}

  void publish(AsrModelVersion version) { hub.addFolder(repo(version).remotePath(), forgedSet(version)); }

  fs::path models() const { return home / "data" / "Vocastrand" / "Models"; }
  fs::path cacheFolder(AsrModelVersion version) const { return models() / folderName(version); }

  // Matches by substring, so a short text counts every request whose path contains it. Callers
  // clear the hub's log first and pass a path long enough to single out one file.
  std::size_t requestsMentioning(const std::string& text) const {
    std::size_t count = 0;
    for (const auto& request : hub.requests()) count += request.path.find(text) != std::string::npos;
    return count;
  }

  // The recording is not cleared between the steps of a test, so a match may come from an earlier
  // step. Tests with several steps look for texts that differ from step to step.
  bool logged(const std::string& category, const std::string& text) const {
    for (const auto& message : log.messages(category)) {
      if (message.find(text) != std::string::npos) return true;
    }
    return false;
  }

  // The size is read before the stream opens, since truncation would make it 0. Keeping the length
  // means that a size comparison alone can't reveal the damage; it shows when the program is
  // loaded. The temporary stream closes at the end of the statement, so the bytes are on disk on
  // return.
  static void corrupt(const fs::path& program) {
    const auto size = fs::file_size(program);
    std::ofstream(program, std::ios::binary | std::ios::trunc) << std::string(size, 'x');
  }

  // Declaration order matters. hub and home come before the overrides built from them, and
  // destruction runs in reverse, so the environment is restored before the server and the folder
  // go away.
  testsupport::FakeHub hub;
  testsupport::TempDir home;
  testsupport::ScopedEnv registry;
  testsupport::ScopedEnv data;
  testsupport::RecordingLog log;
};

TEST_F(AsrModelSetTest, DownloadAndLoadFillTheCacheThenASecondDownloadAsksNothing) {
  // The three versions share one hub and one data home, so each pass also runs beside the caches
  // of the earlier ones.
  for (const auto version : {AsrModelVersion::v3, AsrModelVersion::tdtCtc110m, AsrModelVersion::tdtJa}) {
    SCOPED_TRACE(std::string(caseName(version)));
    publish(version);
    const auto names = modelFileNames(version);
    const auto set = AsrModels::downloadAndLoad(std::nullopt, version);
    EXPECT_EQ(set.version, version);
    ASSERT_TRUE(set.preprocessor && set.decoder && set.joint);
    EXPECT_EQ(set.encoder != nullptr, usesSplitFrontend(version));
    // The blank ID equals the vocabulary size: tokens take the IDs from 0 to blankId - 1, and the
    // blank comes right after them.
    EXPECT_EQ(set.vocabulary.size(), static_cast<std::size_t>(blankId(version)));
    EXPECT_EQ(set.vocabulary.at(10), "\u2581t10");
    EXPECT_EQ(set.decoder->folder(), cacheFolder(version) / names.decoder);
    // A set with a separate encoder keeps its preprocessor on the CPU. Where the encoder is null,
    // the preprocessor gets the neural engine instead.
    EXPECT_EQ(set.preprocessor->configuration().computeUnits,
              usesSplitFrontend(version) ? MLComputeUnits::cpuOnly : MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(set.joint->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_TRUE(AsrModels::modelsExist(cacheFolder(version)));
    EXPECT_TRUE(logged("AsrModels", "Successfully loaded all ASR models with optimized compute units"));

    // Drops the requests of the first download, so the empty list below shows that a complete
    // cache is recognised from disk alone, without even a file listing from the hub.
    hub.clearLog();
    EXPECT_EQ(AsrModels::download(std::nullopt, false, version), cacheFolder(version));
    EXPECT_TRUE(hub.requests().empty());
    EXPECT_TRUE(logged("AsrModels", "ASR models already present at: " + cacheFolder(version).string()));
    EXPECT_TRUE(AsrModels::isModelValid(version));
  }
}

TEST_F(AsrModelSetTest, TheEncoderLadderIsLoadedBesideTheDefaultEncoder) {
  publish(AsrModelVersion::v3);
  AsrModels::download(std::nullopt, false, AsrModelVersion::v3);
  // The counter is static and other tests in the process also load models, so only the difference
  // across the call means anything.
  const auto loadsBefore = MLModel::loadCount();
  const auto set = AsrModels::loadFromCache(AsrModelVersion::v3, {std::nullopt, MLComputeUnits::cpuAndGPU, {}});
  // Preprocessor, encoder, decoder and joint, and one ladder function (the 15 s one is the encoder).
  EXPECT_EQ(MLModel::loadCount() - loadsBefore, 5u);
  // The ladder runs from shortest to longest by duration. Ordering by function name would not give
  // this, as "enc_15000ms" sorts before "enc_5000ms".
  ASSERT_EQ(set.encoderLadder.size(), 2u);
  EXPECT_EQ(set.encoderLadder[0].seconds, 5.0);
  // Frames are 100 per second plus one: 5 s gives 5 * 100 + 1 = 501, and 15 s gives 1501.
  EXPECT_EQ(set.encoderLadder[0].melFrames, 501);
  EXPECT_EQ(set.encoderLadder[0].model->configuration().functionName, "enc_5000ms");
  EXPECT_EQ(set.encoderLadder[0].model->configuration().computeUnits, MLComputeUnits::cpuAndGPU);
  EXPECT_EQ(set.encoderLadder[1].seconds, 15.0);
  EXPECT_EQ(set.encoderLadder[1].melFrames, 1501);
  // Compares pointers: the longest rung is the very encoder object already loaded, not a second
  // copy of it.
  EXPECT_EQ(set.encoderLadder[1].model, set.encoder);
  EXPECT_EQ(set.encoder->configuration().computeUnits, MLComputeUnits::cpuAndGPU);
  // Counted rather than merely looked for, because a second line would mean that the 15 s function
  // had been loaded again.
  std::size_t functionLines = 0;
  for (const auto& message : log.messages("AsrModels")) functionLines += message.starts_with("Loaded encoder function ");
  EXPECT_EQ(functionLines, 1u);
  EXPECT_TRUE(logged("AsrModels", "Loaded encoder function enc_5000ms in "));
  EXPECT_TRUE(logged("AsrModels", "Encoder ladder: 5.0 s, 15.0 s"));
  EXPECT_TRUE(logged("AsrModels", "Loaded Encoder.mlmodelc with compute units: cpuAndGPU"));
}

TEST_F(AsrModelSetTest, LadderFunctionNamesOutsideThePatternAreSkipped) {
  testsupport::TempDir dir;
  testsupport::TdtFrontEndOptions options;
  options.ladderMilliseconds = {5000};
  // Each name breaks the pattern in one way: no digits, letters in place of digits, the wrong
  // prefix, and no "ms" suffix. Only enc_5000ms from the line above qualifies.
  options.extraFunctions = {"enc_ms", "enc_abcms", "dec_5000ms", "enc_5000"};
  testsupport::writeTdtEncoder(dir / "Encoder.mlmodelc", options);
  const auto encoder = MLModel::load(dir / "Encoder.mlmodelc");
  const auto ladder = AsrModels::loadEncoderLadder(dir / "Encoder.mlmodelc", MLComputeUnits::cpuOnly, encoder);
  ASSERT_EQ(ladder.size(), 1u);
  EXPECT_EQ(ladder[0].seconds, 5.0);
  for (const auto& message : log.messages("AsrModels")) EXPECT_EQ(message.find("enc_ms"), std::string::npos);
  // A missing folder gives an empty ladder instead of an exception, so a caller can go on with the
  // default encoder alone.
  EXPECT_TRUE(AsrModels::loadEncoderLadder(dir / "Missing.mlmodelc", MLComputeUnits::cpuOnly, encoder).empty());
  // The same folder that gave one rung above gives none under system version 14.0.0. The override
  // lasts until the end of the test, so checks that expect a ladder must come before it.
  platform::ScopedOperatingSystemVersion older({14, 0, 0});
  EXPECT_TRUE(AsrModels::loadEncoderLadder(dir / "Encoder.mlmodelc", MLComputeUnits::cpuOnly, encoder).empty());
}

TEST_F(AsrModelSetTest, ADamagedModelIsPurgedAndFetchedOnce) {
  publish(AsrModelVersion::tdtJa);
  AsrModels::download(std::nullopt, false, AsrModelVersion::tdtJa);
  corrupt(cacheFolder(AsrModelVersion::tdtJa) / "Decoderv2.mlmodelc" / "model.pt");
  // Validation reports the damage but leaves the file as it is; the load below still meets it and
  // logs a failed first attempt.
  EXPECT_FALSE(AsrModels::isModelValid(AsrModelVersion::tdtJa));
  EXPECT_TRUE(logged("AsrModels", "Model validation failed: Decoder - "));
  hub.clearLog();
  const auto set = AsrModels::loadFromCache(AsrModelVersion::tdtJa);
  EXPECT_TRUE(set.decoder);
  EXPECT_TRUE(logged("DownloadUtils", "First load failed: "));
  // The log was cleared after the first download, so this single request is the repair: one purge,
  // one new fetch, and then a load that succeeds.
  EXPECT_EQ(requestsMentioning("/resolve/main/Decoderv2.mlmodelc/model.pt"), 1u);
  EXPECT_TRUE(AsrModels::isModelValid(AsrModelVersion::tdtJa));
}

TEST_F(AsrModelSetTest, OfflineAndCancelledFailuresKeepTheCache) {
  publish(AsrModelVersion::v3);
  AsrModels::download(std::nullopt, false, AsrModelVersion::v3);
  const fs::path damaged = cacheFolder(AsrModelVersion::v3) / "JointDecisionv3.mlmodelc" / "model.pt";
  corrupt(damaged);
  hub.clearLog();
  {
    // The inner block ends offline mode before the cancelled load, so each of the two failures has
    // its own cause and its own log line.
    OfflineScope offline(true);
    EXPECT_THROW(AsrModels::loadFromCache(AsrModelVersion::v3), std::exception);
  }
  EXPECT_TRUE(logged("DownloadUtils", "Offline mode: load failed and re-download blocked. "));
  std::stop_source cancelled;
  // The stop is requested before the load starts, so cancellation is already pending on entry. It
  // must surface as CancellationError and not lead to the purge that a damaged file otherwise
  // causes.
  cancelled.request_stop();
  EXPECT_THROW(AsrModels::loadFromCache(AsrModelVersion::v3, {}, cancelled.get_token()), platform::CancellationError);
  EXPECT_TRUE(logged("DownloadUtils", "Load cancelled; preserving model cache. "));
  // The damaged bytes must still be there. A purge would have removed the file, and a new download
  // would have replaced the x's. The empty request list covers both loads.
  EXPECT_EQ(testsupport::readFile(damaged), std::string(fs::file_size(damaged), 'x'));
  EXPECT_TRUE(hub.requests().empty());
}

TEST_F(AsrModelSetTest, ATransientFailureKeepsTheCache) {
  publish(AsrModelVersion::v3);
  AsrModels::download(std::nullopt, false, AsrModelVersion::v3);
  // With the decoder gone the load has to go to the hub, where only the decoder's program is set
  // to fail. The other files stay complete on disk and show at the end whether the folder was
  // purged.
  fs::remove_all(cacheFolder(AsrModelVersion::v3) / "Decoder.mlmodelc");
  const std::string decoderProgram = hub.resolvePath("Orvantide/parakeet-tdt-0.6b-v3-coreml", "Decoder.mlmodelc/model.pt");
  hub.setFaults(R"({")" + decoderProgram + R"(": [{"status": 503, "times": -1}]})");
  // The clock is declared before the override that refers to it, so it is destroyed after the
  // override has been lifted.
  testsupport::ManualClock clock;  // the back-off between attempts passes at once
  platform::ScopedClockOverride overrideClock(clock);
  EXPECT_THROW(AsrModels::loadFromCache(AsrModelVersion::v3), std::exception);
  EXPECT_TRUE(logged("DownloadUtils", "Load failed with transient network error; preserving model cache for resume. "));
  EXPECT_FALSE(logged("DownloadUtils", "Deleting cache and re-downloading"));
  const auto sleeps = clock.sleeps();  // the retries backed off before giving up
  // Looks for one 4 s wait among the recorded sleeps instead of comparing the whole list, so it
  // shows that the back-off got that far without fixing the other waits.
  EXPECT_NE(std::find(sleeps.begin(), sleeps.end(), 4.0), sleeps.end());
  EXPECT_TRUE(fs::exists(cacheFolder(AsrModelVersion::v3) / "JointDecisionv3.mlmodelc" / "model.pt"));
}

TEST_F(AsrModelSetTest, AMissingVocabularyIsFetchedDirectly) {
  publish(AsrModelVersion::tdtJa);
  AsrModels::download(std::nullopt, false, AsrModelVersion::tdtJa);
  const fs::path vocabulary = cacheFolder(AsrModelVersion::tdtJa) / "vocab.json";
  // Removes only the vocabulary and leaves every model in place. That alone makes the set count as
  // incomplete, so the next download can't return early.
  fs::remove(vocabulary);
  EXPECT_FALSE(AsrModels::modelsExist(cacheFolder(AsrModelVersion::tdtJa)));
  hub.clearLog();
  AsrModels::download(std::nullopt, false, AsrModelVersion::tdtJa);
  EXPECT_TRUE(logged("AsrModels", "Vocabulary vocab.json missing after model download; fetching directly"));
  EXPECT_EQ(hub.requestsFor(hub.resolvePath("Orvantide/parakeet-0.6b-ja-coreml", "vocab.json")).size(), 1u);
  EXPECT_EQ(testsupport::readFile(vocabulary), testsupport::tdtVocabularyJson(3072));
  EXPECT_TRUE(logged("AsrModels", "Downloaded vocabulary vocab.json ("));
}

// The order of the three stages matters. At first no source has the head, then the hub gains it,
// and last the set's own folder does. Each stage logs a different text, so an earlier message
// can't satisfy a later check.
TEST_F(AsrModelSetTest, TheCtcHeadComesFromTheSetThenTheHubElseStaysAbsent) {
  publish(AsrModelVersion::tdtCtc110m);
  AsrModels::download(std::nullopt, false, AsrModelVersion::tdtCtc110m);
  {
    const auto set = AsrModels::loadFromCache(AsrModelVersion::tdtCtc110m);
    // An absent head is not an error: the set loads with a null ctcHead and a log line.
    EXPECT_FALSE(set.ctcHead);
    EXPECT_FALSE(set.encoder);
    EXPECT_TRUE(set.encoderLadder.empty());
    EXPECT_TRUE(logged("AsrModels", "CTC head model not available: "));
  }
  testsupport::TempDir scratch;
  testsupport::TdtFrontEndOptions head;
  // The CTC repository also holds its own models, which the hub requires to be complete.
  for (const char* name : {"CtcHead.mlmodelc", "MelSpectrogram.mlmodelc", "AudioEncoder.mlmodelc"}) {
    // The head is forged as an ordinary preprocessor, which is enough here because the test loads
    // it and never runs it.
    testsupport::writeTdtPreprocessor(scratch / name, head);
  }
  hub.addFolder("Orvantide/parakeet-ctc-110m-coreml", scratch.path());
  {
    const auto set = AsrModels::loadFromCache(AsrModelVersion::tdtCtc110m);
    ASSERT_TRUE(set.ctcHead);
    EXPECT_EQ(set.ctcHead->folder(), models() / "parakeet-ctc-110m-coreml" / "CtcHead.mlmodelc");
    EXPECT_TRUE(logged("AsrModels", "[Beta] Loaded CTC head model from HF repo"));
  }
  fs::copy(scratch / "CtcHead.mlmodelc", cacheFolder(AsrModelVersion::tdtCtc110m) / "CtcHead.mlmodelc",
           fs::copy_options::recursive);
  const auto set = AsrModels::loadFromCache(AsrModelVersion::tdtCtc110m);
  ASSERT_TRUE(set.ctcHead);
  // The head fetched in the second stage is still in its own cache folder, so this path shows that
  // the set's folder is searched first.
  EXPECT_EQ(set.ctcHead->folder(), cacheFolder(AsrModelVersion::tdtCtc110m) / "CtcHead.mlmodelc");
  EXPECT_TRUE(logged("AsrModels", "[Beta] Loaded CTC head model from local directory"));
}

TEST_F(AsrModelSetTest, ForcedDownloadReplacesOnlyTheRepositoryFolder) {
  publish(AsrModelVersion::tdtJa);
  const fs::path documents = home / "Documents";
  fs::create_directories(documents);
  std::ofstream(documents / "letter.txt") << "keep me";
  // The set goes to the sibling named after the version; the given folder is returned untouched.
  EXPECT_EQ(AsrModels::download(documents, false, AsrModelVersion::tdtJa), documents);
  EXPECT_TRUE(AsrModels::modelsExist(documents, AsrModelVersion::tdtJa));
  EXPECT_TRUE(fs::exists(home / "parakeet-ja" / "vocab.json"));
  // A try block instead of EXPECT_THROW, so that the kind and the message can be checked. The
  // message must name the folder that a forced download would accept.
  try {
    AsrModels::download(documents, true, AsrModelVersion::tdtJa);
    ADD_FAILURE() << "a forced download of a foreign folder went ahead";
  } catch (const AsrModelsError& error) {
    EXPECT_EQ(error.kind(), AsrModelsErrorKind::downloadFailed);
    EXPECT_NE(std::string(error.what()).find("parakeet-ja"), std::string::npos);
  }
  EXPECT_EQ(testsupport::readFile(documents / "letter.txt"), "keep me");

  const fs::path repository = home / "parakeet-ja";
  // A marker that is not part of the set. Its disappearance shows that the folder was cleared
  // rather than written over.
  std::ofstream(repository / "stale.bin") << "old";
  hub.clearLog();
  EXPECT_EQ(AsrModels::download(repository, true, AsrModelVersion::tdtJa), repository);
  EXPECT_FALSE(fs::exists(repository / "stale.bin"));
  EXPECT_TRUE(AsrModels::modelsExist(repository, AsrModelVersion::tdtJa));
  EXPECT_EQ(requestsMentioning("/resolve/main/Jointerv2.mlmodelc/model.pt"), 1u);
}

TEST_F(AsrModelSetTest, LoadFromAForeignFolderReadsTheLadderOfTheEncoderItLoaded) {
  publish(AsrModelVersion::v3);
  // The folder is created inside the models directory, so its sibling named after the version is
  // the normal cache folder. It stays empty itself: reading the ladder from it would find no
  // encoder and give no rungs.
  const fs::path given = models() / "my-models";
  fs::create_directories(given);
  const auto set = AsrModels::downloadAndLoad(given, AsrModelVersion::v3);
  EXPECT_EQ(set.encoder->folder(), cacheFolder(AsrModelVersion::v3) / "Encoder.mlmodelc");
  ASSERT_EQ(set.encoderLadder.size(), 2u);
  EXPECT_EQ(set.encoderLadder[0].model->folder(), set.encoder->folder());
}

TEST_F(AsrModelSetTest, LoadLocalReadsTheFolderAndRefusesAnIncompleteVocabulary) {
  const fs::path folder = home / "local";
  fs::copy(forgedSet(AsrModelVersion::tdtJa), folder, fs::copy_options::recursive);
  hub.clearLog();
  // The GPU choice applies to the encoder alone; the preprocessor keeps the CPU, as the checks
  // below show.
  const auto set = AsrModels::loadLocal(folder, AsrModelVersion::tdtJa, ParakeetEncoderPrecision::int8,
                                        {AsrModels::defaultConfiguration(), MLComputeUnits::cpuAndGPU, {}});
  EXPECT_TRUE(set.encoderLadder.empty());
  EXPECT_EQ(set.encoder->configuration().computeUnits, MLComputeUnits::cpuAndGPU);
  EXPECT_EQ(set.preprocessor->configuration().computeUnits, MLComputeUnits::cpuOnly);
  EXPECT_EQ(set.joint->folder(), folder / "Jointerv2.mlmodelc");
  EXPECT_TRUE(hub.requests().empty());

  // One entry short: this version's blank ID is 3072, so IDs 0 to 3071 are all needed, and 3071
  // entries leave one missing.
  std::ofstream(folder / "vocab.json", std::ios::trunc) << testsupport::tdtVocabularyJson(3071);
  try {
    AsrModels::loadLocal(folder, AsrModelVersion::tdtJa);
    ADD_FAILURE() << "an incomplete vocabulary loaded";
  } catch (const AsrModelsError& error) {
    EXPECT_STREQ(error.what(), "Failed to load ASR models: Local vocabulary must contain every token before the blank ID");
  }
  // The full vocabulary goes back first, so that the missing decoder is the only thing left to
  // fail.
  std::ofstream(folder / "vocab.json", std::ios::trunc) << testsupport::tdtVocabularyJson(3072);
  fs::remove_all(folder / "Decoderv2.mlmodelc");
  try {
    AsrModels::loadLocal(folder, AsrModelVersion::tdtJa);
    ADD_FAILURE() << "a set without its decoder loaded";
  } catch (const AsrModelsError& error) {
    EXPECT_EQ(error.kind(), AsrModelsErrorKind::modelNotFound);
    EXPECT_EQ(error.location(), folder / "Decoderv2.mlmodelc");
  }
}

TEST_F(AsrModelSetTest, TheManagerHoldsOneSetAndRendersTokens) {
  // Without a set the manager still answers: text comes out empty, and the layer count and
  // punctuation IDs take built-in values.
  AsrManager empty;
  EXPECT_FALSE(empty.isAvailable());
  EXPECT_TRUE(empty.melChunkContext());
  EXPECT_EQ(empty.decoderLayerCount(), 2);
  EXPECT_EQ(empty.convertTokensToText({1, 2}), "");
  EXPECT_EQ(empty.punctuationTokenIds(), (std::set<int>{7883, 7956, 8020}));
  EXPECT_TRUE(empty.transcriptionProgressStream());

  struct Row {
    AsrModelVersion version;
    bool melContext;
    int layers;
  };
  for (const Row row : {Row{AsrModelVersion::v3, false, 2}, Row{AsrModelVersion::tdtJa, true, 2},
                        Row{AsrModelVersion::tdtCtc110m, true, 1}}) {
    SCOPED_TRACE(std::string(caseName(row.version)));
    auto set = AsrModels::loadLocal(forgedSet(row.version), row.version);
    // Edits the set in memory; the shared forged folder stays untouched. With a "." at ID 7, the
    // punctuation IDs are taken from the vocabulary, giving {7} in place of the built-in three.
    set.vocabulary[7] = ".";
    AsrManager manager(vocastrand::asr::ASRConfig::defaultConfig(), set);
    EXPECT_TRUE(manager.isAvailable());
    EXPECT_EQ(manager.melChunkContext(), row.melContext);
    EXPECT_EQ(manager.decoderLayerCount(), row.layers);
    EXPECT_EQ(manager.punctuationTokenIds(), std::set<int>{7});
    auto overridden = vocastrand::asr::ASRConfig::defaultConfig();
    // An explicit false wins over the version's own choice. The ja and 110m rows prove it, as
    // their default is true; for v3 the value is false either way.
    overridden.melChunkContextOverride = false;
    AsrManager withOverride(overridden);
    withOverride.loadModels(set);
    EXPECT_FALSE(withOverride.melChunkContext());
  }

  auto set = AsrModels::loadLocal(forgedSet(AsrModelVersion::v3), AsrModelVersion::v3);
  set.vocabulary = {{0, "\u2581Hel"}, {1, "lo"}, {2, "\u2581world"}, {3, "."}, {4, ""}, {5, "\u2581"}, {6, "\u2581a"}};
  // Both rungs point at the one encoder, which is enough for reading back the lengths without
  // loading any ladder function.
  set.encoderLadder = {{5.0, 501, set.encoder}, {15.0, 1501, set.encoder}};
  AsrManager manager;
  manager.loadModels(set);
  EXPECT_EQ(manager.encoderLadderSeconds(), (std::vector<double>{5.0, 15.0}));
  EXPECT_EQ(manager.convertTokensToText({}), "");
  EXPECT_EQ(manager.convertTokensToText({0, 1, 2, 3}), "Hello world.");
  // ID 99 is not in the vocabulary and ID 4 is an empty string. Both add nothing, so the pieces
  // around them join into one word. In the next line two markers in a row leave no leading space.
  EXPECT_EQ(manager.convertTokensToText({0, 99, 4, 1}), "Hello");
  EXPECT_EQ(manager.convertTokensToText({5, 6}), "a");

  // The length is passed separately from the samples: the signal keeps all three, while
  // audio_length says that only the first 2 count.
  const auto input = manager.preparePreprocessorInput({0.5F, -0.25F, 1.0F}, 2);
  EXPECT_EQ(input.multiArray("audio_signal")->shape(), (std::vector<std::int64_t>{1, 3}));
  EXPECT_EQ((*input.multiArray("audio_signal"))[1], -0.25);
  EXPECT_EQ((*input.multiArray("audio_length"))[0], 2);
  // Feeds the prepared input to the forged preprocessor itself, so the input names and shapes must
  // match what a model expects. No length is passed this time.
  const auto mel = set.preprocessor->prediction(manager.preparePreprocessorInput(std::vector<float>(4800, 0.1F)));
  EXPECT_EQ(mel.multiArray("mel")->shape(), (std::vector<std::int64_t>{1, 4, 31}));
  EXPECT_FLOAT_EQ((*mel.multiArray("mel"))[0], 4.8F);

  manager.cleanup();
  EXPECT_FALSE(manager.isAvailable());
  EXPECT_TRUE(manager.encoderLadderSeconds().empty());
  // Cleanup drops the models and the ladder but keeps the vocabulary, so tokens can still be
  // turned into text afterwards.
  EXPECT_EQ(manager.convertTokensToText({6}), "a");
  EXPECT_TRUE(logged("ASR", "AsrManager resources cleaned up"));
}

TEST(AsrModelSetPeer, TorchLoadsEveryForgedProgramAndListsTheSameEncoderFunctions) {
  CORVANE_REQUIRE_PEER(testsupport::pythonImports("torch"),
                       "python3-torch is not installed (scripts/setup installs it): the peer cannot run");
  // Prints one line per program: the path, a space, then the sorted method names. The filter drops
  // any other methods of the module, leaving forward and the enc_ functions.
  const char* script = R"(
import sys, torch
for path in sys.argv[1:]:
    module = torch.jit.load(path)
    names = sorted(n for n in module._c._method_names() if n.startswith("enc_") or n == "forward")
    print(path + " " + ",".join(names))
)";
  // With -c, Python puts "-c" itself in sys.argv[0], so the program paths appended below start at
  // sys.argv[1].
  std::vector<std::string> argv{"/usr/bin/python3", "-c", script};
  std::map<std::string, std::string> expected;
  for (const auto version : {AsrModelVersion::v3, AsrModelVersion::tdtCtc110m, AsrModelVersion::tdtJa}) {
    for (const auto& entry : fs::directory_iterator(forgedSet(version))) {
      if (entry.path().extension() != ".mlmodelc") continue;
      const auto program = (entry.path() / "model.pt").string();
      argv.push_back(program);
      std::string names;
      // The names are joined in the order functionNames gives them, without sorting here, so the
      // comparison also requires that order to match Python's sorted list.
      for (const auto& name : MLModel::functionNames(entry.path())) names += (names.empty() ? "" : ",") + name;
      expected[program] = names;
    }
  }
  const auto result = testsupport::runProcess(argv);
  ASSERT_EQ(result.exitStatus, 0) << result.standardError;
  std::map<std::string, std::string> listed;
  std::istringstream lines(result.standardOutput);
  for (std::string line; std::getline(lines, line);) {
    // Splits at the last space: a path may contain spaces, but the comma-joined names don't.
    const auto space = line.rfind(' ');
    listed[line.substr(0, space)] = line.substr(space + 1);
  }
  EXPECT_EQ(listed, expected);
  // Pins the actual names, since the comparison above would also pass if both sides missed the
  // same function.
  EXPECT_EQ(expected.at((forgedSet(AsrModelVersion::v3) / "Encoder.mlmodelc" / "model.pt").string()),
            "enc_15000ms,enc_5000ms,forward");
}

}  // namespace
