/*
 * Drives the PocketTTS downloader against a local fake hub and checks four things: the files it
 * requests, what ends up on disk, the lines it logs and the errors it raises. Many tests fill the
 * models folder with a first call, empty the hub's request record, change the disk or the hub, and
 * call again, so the recorded requests belong to the second call alone. Expected file lists are
 * built from the same forged repository that the hub publishes. The last test needs no hub and
 * checks the skip rule directly.
 */
#include "speech/tts/pockettts/PocketTtsResourceDownloader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "speech/catalog/ModelNames.hpp"
#include "speech/models/AssetDownloader.hpp"
#include "speech/models/DownloadTypes.hpp"
#include "tests/speech/tts/pockettts/PocketTtsFailures.hpp"
#include "tests/speech/tts/pockettts/PocketTtsHubFixture.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/ProjectPaths.hpp"

namespace {

namespace fs = std::filesystem;
namespace downloader = vocastrand::tts::pockettts::PocketTtsResourceDownloader;
using namespace vocastrand::tts::pockettts;
using vocastrand::tts::PocketTtsModelPlacement;
using vocastrand::tts::PocketTtsPrecision;
using pockettts_test::failureText;
using pockettts_test::pocketRepo;
using Strings = std::vector<std::string>;

// The published files of a pack that the required set lets through, as repository paths, sorted
// (empty files are made from the listing alone, without a request).
Strings packFiles(const std::string& language, PocketTtsPrecision precision, PocketTtsModelPlacement placement) {
  // The same catalog set that names the models of a precision and placement decides here what is
  // expected, so a change to the catalog changes the expectation with it.
  const auto required = vocastrand::catalog::ModelNames::PocketTTS::requiredModels(precision, placement);
  const fs::path pack = pockettts_test::publishedRepository() / "v2.1" / language;
  Strings files;
  for (const auto& entry : fs::recursive_directory_iterator(pack)) {
    if (!entry.is_regular_file() || entry.file_size() == 0) continue;
    // Paths are taken relative to the pack so that their first component is the top-level entry.
    // For cond_prefill.mlmodelc/model.pt that is cond_prefill.mlmodelc, and one match in the set
    // lets the whole folder through.
    const fs::path relative = entry.path().lexically_relative(pack);
    if (required.contains(relative.begin()->string())) files.push_back("v2.1/" + language + "/" + relative.generic_string());
  }
  // Directory iteration has no defined order, so the list is sorted to be comparable with sorted
  // requests.
  std::sort(files.begin(), files.end());
  return files;
}

// Takes its argument by value and sorts that copy. It is for comparisons where the order of
// requests within a folder download does not matter; the backfill checks compare unsorted lists
// because there the order is part of the expectation.
Strings sorted(Strings values) {
  std::sort(values.begin(), values.end());
  return values;
}

// Matches a whole log line, not a part of one, so expected texts must be complete down to the
// punctuation.
bool contains(const Strings& lines, const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); }

// Adds access to the downloader's own log lines to the hub fixture. hub.clearLog() concerns the
// hub's requests; the recorded log lines are held by a separate object, which is why some tests
// look at the last lines only.
class PocketTtsDownloadsTest : public pockettts_test::PocketTtsHubTest {
 protected:
  Strings lines() const { return log.messages("PocketTtsResourceDownloader"); }
};

// A first call on an empty models folder must fetch the pack as a folder, and a second identical
// call must be answered from disk.
TEST_F(PocketTtsDownloadsTest, AFreshSixLayerPackIsOneFolderDownloadWithoutSingleFiles) {
  const auto root = downloader::ensureModels(PocketTtsLanguage::english, base(), PocketTtsPrecision::fp16,
                                             PocketTtsModelPlacement::gpu);
  // The local variable root hides the fixture's method of the same name, hence this->.
  EXPECT_EQ(root, this->root("english"));
  // Exactly the required models and constants_bin: no other placement or precision, no source
  // package, "constants" folder, verify.wav or .DS_Store, and no single file.
  EXPECT_EQ(sorted(fileRequests()), packFiles("english", PocketTtsPrecision::fp16, PocketTtsModelPlacement::gpu));
  // Lists requests outside v2.1/english/. Being empty, it shows that a 6-layer pack does not ask
  // for encoder_recover_pinv.bin, which lies at the repository root.
  EXPECT_TRUE(singleFileRequests("english").empty());
  // These names cover the other precision's flow model, models of other placements, and files that
  // are published beside the pack but are not needed at run time.
  for (const char* left : {"flowlm_stepv2.mlmodelc", "cond_prefill_ane.mlmodelc", "pocket_state.mlmodelc", "constants",
                           "verify.wav", ".DS_Store", "cond_prefill.mlpackage"}) {
    EXPECT_FALSE(fs::exists(root / left)) << left;
  }
  EXPECT_TRUE(contains(lines(), "Downloading PocketTTS english (fp16) language pack from HuggingFace (v2.1/english)..."));

  // From here on the request record holds only what the repeated call does. It must stay empty,
  // which rules out even a folder listing.
  hub.clearLog();
  EXPECT_EQ(downloader::ensureModels(PocketTtsLanguage::english, base(), PocketTtsPrecision::fp16,
                                     PocketTtsModelPlacement::gpu),
            root);
  EXPECT_TRUE(hub.requests().empty());
  EXPECT_EQ(lines().back(), "PocketTTS english (fp16) models found in cache");
}

// A 24-layer pack needs one file more than its own folder offers: the projection inverse at the
// repository root, shared by path and not stored per language.
TEST_F(PocketTtsDownloadsTest, AFreshTwentyFourLayerPackFetchesOnlyTheProjectionInverse) {
  const auto root = downloader::ensureModels(PocketTtsLanguage::german24L, base(), PocketTtsPrecision::fp16,
                                             PocketTtsModelPlacement::ane);
  // The expected list is the pack's files plus the one root file. It is sorted again after the
  // addition because encoder_recover_pinv.bin sorts before every path that starts with v2.1/.
  EXPECT_EQ(sorted(fileRequests()), sorted([&] {
              auto files = packFiles("german_24l", PocketTtsPrecision::fp16, PocketTtsModelPlacement::ane);
              files.push_back("encoder_recover_pinv.bin");
              return files;
            }()));
  EXPECT_EQ(singleFileRequests("german_24l"), Strings{"encoder_recover_pinv.bin"});
  // The fixture forged the published file with the same argument, 89, so equal bytes mean the
  // download was stored unchanged.
  EXPECT_EQ(testsupport::readFile(repository() / "encoder_recover_pinv.bin"), testsupport::pocketTtsProjectionBytes(89));
  EXPECT_TRUE(fs::exists(root / "constants_bin" / "speaker_proj_weight.bin"));  // part of the pack
  EXPECT_TRUE(contains(lines(), "Fetching encoder_recover_pinv.bin (voice-clone reprojection)..."));
  EXPECT_TRUE(contains(lines(), "Wrote encoder_recover_pinv.bin (131072 bytes)"));

  // With the pack and the projection inverse both on disk, a repeated call has nothing left to
  // fetch.
  hub.clearLog();
  downloader::ensureModels(PocketTtsLanguage::german24L, base(), PocketTtsPrecision::fp16, PocketTtsModelPlacement::ane);
  EXPECT_TRUE(hub.requests().empty());
}

// Files that a cached pack lacks are fetched one by one without downloading the pack again, and a
// failure to get them must not make the pack unusable.
TEST_F(PocketTtsDownloadsTest, ACachedPackBackfillsWhatItLacks) {
  const auto german = downloader::ensureModels(PocketTtsLanguage::german24L, base(), PocketTtsPrecision::fp16,
                                               PocketTtsModelPlacement::gpu);
  const auto english = downloader::ensureModels(PocketTtsLanguage::english, base(), PocketTtsPrecision::fp16,
                                                PocketTtsModelPlacement::gpu);
  // Deletes just the files that are backfilled singly and leaves the models in place, so that both
  // packs still count as cached. It runs again further down, once the backfills have restored the
  // files, to set up the failing case.
  const auto removeBackfilled = [&] {
    for (const fs::path& file : {german / "constants_bin/bos_before_voice.bin", german / "constants_bin/speaker_proj_weight.bin",
                                 repository() / "encoder_recover_pinv.bin", english / "constants_bin/bos_before_voice.bin"}) {
      fs::remove(file);
    }
  };
  removeBackfilled();
  hub.clearLog();
  downloader::ensureModels(PocketTtsLanguage::german24L, base(), PocketTtsPrecision::fp16, PocketTtsModelPlacement::gpu);
  // Compared without sorting: the two files in constants_bin come first, the BOS row before the
  // projection weight, and the shared inverse last.
  EXPECT_EQ(fileRequests(), (Strings{"v2.1/german_24l/constants_bin/bos_before_voice.bin",
                                     "v2.1/german_24l/constants_bin/speaker_proj_weight.bin", "encoder_recover_pinv.bin"}));
  // No listing is requested, because each backfill asks for a known path directly. A listing here
  // would mean the folder download had started again.
  EXPECT_EQ(listingRequests(), 0u);
  for (const char* line : {"Backfilling bos_before_voice.bin for cached german_24l pack...", "Wrote bos_before_voice.bin (4096 bytes)",
                           "Backfilled speaker_proj_weight.bin for german_24l (131072 bytes)"}) {
    EXPECT_TRUE(contains(lines(), line)) << line;
  }
  // A 6-layer pack backfills only its BOS row.
  hub.clearLog();
  downloader::ensureModels(PocketTtsLanguage::english, base(), PocketTtsPrecision::fp16, PocketTtsModelPlacement::gpu);
  EXPECT_EQ(fileRequests(), Strings{"v2.1/english/constants_bin/bos_before_voice.bin"});

  // Failed backfills are warnings (the projection weight a debug line) and the root still comes back.
  removeBackfilled();
  // The faults are a JSON object that maps a file's resolve path to a list of responses. All three
  // backfill files answer 404 here, so each failure message can be checked on its own.
  hub.setFaults(R"({")" + hub.resolvePath(pocketRepo, "v2.1/german_24l/constants_bin/bos_before_voice.bin") +
                R"(": [{"status": 404}], ")" + hub.resolvePath(pocketRepo, "encoder_recover_pinv.bin") +
                R"(": [{"status": 404}], ")" +
                hub.resolvePath(pocketRepo, "v2.1/german_24l/constants_bin/speaker_proj_weight.bin") +
                R"(": [{"status": 404}]})");
  // The call must return the pack's root as usual although none of the three files could be
  // fetched.
  EXPECT_EQ(downloader::ensureModels(PocketTtsLanguage::german24L, base(), PocketTtsPrecision::fp16,
                                     PocketTtsModelPlacement::gpu),
            german);
  EXPECT_TRUE(contains(lines(), "Failed to backfill bos_before_voice.bin for german_24l: Unexpected response (status 404) while "
                                "downloading bos_before_voice.bin (german_24l). Cloned-voice v1 prefill will fail until this "
                                "file is available; shipped snapshot voices are unaffected."));
  EXPECT_TRUE(contains(lines(), "No speaker_proj_weight.bin for german_24l (Unexpected response (status 404) while downloading "
                                "speaker_proj_weight.bin (german_24l)); voice cloning there is unaffected or unsupported."));
  EXPECT_TRUE(contains(lines(), "Failed to fetch encoder_recover_pinv.bin: Unexpected response (status 404) while downloading "
                                "encoder_recover_pinv.bin. Non-English live voice cloning will not re-project correctly "
                                "until it is available; other paths are unaffected."));
  // A failed backfill leaves no file behind. An empty or partial one would make the next call
  // believe the row is present.
  EXPECT_FALSE(fs::exists(german / "constants_bin/bos_before_voice.bin"));

  // Offline: no request at all; the backfills warn as before.
  hub.setFaults("");
  hub.clearLog();
  // The switch is a static setting of ModelHub, so this guard is created last: it stays on until
  // the test ends and its destructor then turns it off for the tests that follow. The files are
  // still absent after the failed attempts, so this call has to try the backfills again.
  pockettts_test::OfflineMode offline;
  EXPECT_EQ(downloader::ensureModels(PocketTtsLanguage::german24L, base(), PocketTtsPrecision::fp16,
                                     PocketTtsModelPlacement::gpu),
            german);
  EXPECT_TRUE(hub.requests().empty());
  EXPECT_TRUE(contains(lines(), "Failed to backfill bos_before_voice.bin for german_24l: Vocastrand offline mode: "
                                "fetch(v2.1/german_24l/constants_bin/bos_before_voice.bin) blocked. Cloned-voice v1 prefill "
                                "will fail until this file is available; shipped snapshot voices are unaffected."));
}

// A pack with gaps inside its model folders must not count as cached. The second call fetches what
// is absent and keeps the files that are already there.
TEST_F(PocketTtsDownloadsTest, AHalfDownloadedPackIsCompletedBeforeUse) {
  const auto root = downloader::ensureModels(PocketTtsLanguage::english, base(), PocketTtsPrecision::fp16,
                                             PocketTtsModelPlacement::gpu);
  // Read before the file is deleted, to compare with the copy that is downloaded again.
  const std::string description = testsupport::readFile(root / "flow_decoder_fused.mlmodelc/coremldata.bin");
  fs::remove(root / "flow_decoder_fused.mlmodelc/coremldata.bin");
  testsupport::TempDir partial;
  // Imitates an interrupted download: the data exists only under the .partial name and model.pt
  // itself is gone.
  fs::copy_file(root / "mimi_decoder.mlmodelc/model.pt", root / "mimi_decoder.mlmodelc/model.pt.partial");
  fs::remove(root / "mimi_decoder.mlmodelc/model.pt");
  hub.clearLog();
  downloader::ensureModels(PocketTtsLanguage::english, base(), PocketTtsPrecision::fp16, PocketTtsModelPlacement::gpu);
  // Just the two absent files are requested; the rest of the pack is not transferred a second
  // time.
  EXPECT_EQ(sorted(fileRequests()), (Strings{"v2.1/english/flow_decoder_fused.mlmodelc/coremldata.bin",
                                             "v2.1/english/mimi_decoder.mlmodelc/model.pt"}));
  EXPECT_EQ(testsupport::readFile(root / "flow_decoder_fused.mlmodelc/coremldata.bin"), description);
  // The leftover .partial file must be gone once the real file is in place.
  EXPECT_FALSE(fs::exists(root / "mimi_decoder.mlmodelc/model.pt.partial"));
  EXPECT_TRUE(contains(lines(), "Downloading PocketTTS english (fp16) language pack from HuggingFace (v2.1/english)..."));
}

// Asking for another precision deletes the flow model of the previous one. A caller that switches
// back to fp16 therefore has to download flowlm_step.mlmodelc again.
TEST_F(PocketTtsDownloadsTest, KeepsOnlyTheChosenPrecisionsFlowModel) {
  const auto root = downloader::ensureModels(PocketTtsLanguage::english, base(), PocketTtsPrecision::fp16,
                                             PocketTtsModelPlacement::gpu);
  // Copies the fp16 model under the name used for int8, so the int8 pack is complete on disk and
  // the call needs no request.
  fs::copy(root / "flowlm_step.mlmodelc", root / "flowlm_stepv2.mlmodelc", fs::copy_options::recursive);
  hub.clearLog();
  downloader::ensureModels(PocketTtsLanguage::english, base(), PocketTtsPrecision::int8, PocketTtsModelPlacement::gpu);
  EXPECT_TRUE(hub.requests().empty());
  EXPECT_FALSE(fs::exists(root / "flowlm_step.mlmodelc"));
  EXPECT_TRUE(fs::exists(root / "flowlm_stepv2.mlmodelc"));
  // Kept in a variable because lines() returns a new vector at each call, and the two iterators
  // below must come from the same one.
  const auto all = lines();
  // The order matters: the pack is first found complete, and the unused variant is removed after
  // that. Deleting first could leave a pack with no flow model at all.
  EXPECT_EQ(Strings(all.end() - 2, all.end()),
            (Strings{"PocketTTS english (int8) models found in cache", "Removed unused PocketTTS variant on disk: flowlm_step.mlmodelc"}));
}

// The state placement uses pocket_state.mlmodelc in place of cond_prefill.mlmodelc, and it has no
// substitute if the hub does not publish that model.
TEST_F(PocketTtsDownloadsTest, TheStatePlacementNeedsItsPublishedModel) {
  const auto root = downloader::ensureModels(PocketTtsLanguage::english, base(), PocketTtsPrecision::fp16,
                                             PocketTtsModelPlacement::aneState);
  EXPECT_TRUE(fs::exists(root / "pocket_state.mlmodelc/coremldata.bin"));
  EXPECT_FALSE(fs::exists(root / "cond_prefill.mlmodelc"));

  // Uses the German pack because the English one is already cached with its state model. With the
  // model gone from the hub's folder, the download can finish and still leave the placement
  // without it.
  fs::remove_all(hub.root() / pocketRepo / "v2.1/german/pocket_state.mlmodelc");
  try {
    downloader::ensureModels(PocketTtsLanguage::german, base(), PocketTtsPrecision::fp16, PocketTtsModelPlacement::aneState);
    FAIL() << "no failure";
  } catch (const PocketTTSError& error) {
    EXPECT_EQ(error.kind(), PocketTTSErrorKind::modelNotFound);
    // The beginning and the end of the message are checked separately, as the end holds the local
    // path where the model is expected, which differs from run to run.
    EXPECT_TRUE(error.text().starts_with("pocket_state.mlmodelc is required for the `.aneState` placement but is not "
                                         "published upstream. Install the Trial 23 multifunction artifact"));
    EXPECT_TRUE(error.text().ends_with(" at " + (this->root("german") / "pocket_state.mlmodelc").string() + "."));
  }
}

// Follows a voice through its life: download, reuse from the cache, name cleaning, rejection of
// unusable bodies, repair of a damaged cached copy, and offline failure.
TEST_F(PocketTtsDownloadsTest, VoicesAreFetchedOnceParsedBeforeTheyAreWrittenAndRefetchedWhenBroken) {
  const auto root = downloader::ensureModels(PocketTtsLanguage::english, base(), PocketTtsPrecision::fp16,
                                             PocketTtsModelPlacement::gpu);
  // Six layers, matching the English pack, with a length of 3. That length comes back as
  // cacheSeqLen and so tells this voice from the one of length 1 below.
  const std::string alba = pockettts_test::voiceBytes(6, 3);
  // Voices are published only after the pack is cached. Files in constants_bin pass the skip rule,
  // so earlier ones would have arrived with the folder download and no single voice request could
  // be seen.
  hub.addFile(pocketRepo, "v2.1/english/constants_bin/alba.safetensors", alba);
  hub.addFile(pocketRepo, "v2.1/english/constants_bin/Jürgen_2.safetensors", pockettts_test::voiceBytes(6, 1));
  hub.addFile(pocketRepo, "v2.1/english/constants_bin/broken.safetensors", "not a voice");
  hub.clearLog();

  const auto voice = downloader::ensureVoice("alba", PocketTtsLanguage::english, root);
  // ASSERT, not EXPECT, because the next line dereferences the snapshot.
  ASSERT_TRUE(voice.cacheSnapshot);
  EXPECT_EQ(voice.cacheSnapshot->cacheSeqLen, 3);
  EXPECT_EQ(fileRequests(), Strings{"v2.1/english/constants_bin/alba.safetensors"});
  EXPECT_TRUE(contains(lines(), "Downloading voice 'alba' for english from HuggingFace (alba.safetensors)..."));
  // The size is divided as an integer, so the logged number of KB is rounded down.
  EXPECT_TRUE(contains(lines(), "Downloaded voice 'alba' (" + std::to_string(alba.size() / 1024) + " KB)"));
  hub.clearLog();
  downloader::ensureVoice("alba", PocketTtsLanguage::english, root);
  EXPECT_TRUE(hub.requests().empty());

  // Unicode letters stay in the name (the address carries them percent-encoded); other characters go.
  hub.clearLog();
  EXPECT_EQ(downloader::ensureVoice("Jürgen_2!", PocketTtsLanguage::english, root).cacheSnapshot->cacheSeqLen, 1);
  EXPECT_EQ(fileRequests(), Strings{"v2.1/english/constants_bin/Jürgen_2.safetensors"});
  EXPECT_TRUE(contains(lines(), "Downloading voice 'Jürgen_2' for english from HuggingFace (Jürgen_2.safetensors)..."));
  hub.clearLog();
  // None of these characters may stay in a name, so nothing is left to fetch. The message carries
  // the name as it was given, and the call fails before any request is made.
  EXPECT_EQ(failureText([&] { downloader::ensureVoice("!! ?", PocketTtsLanguage::english, root); }), "Invalid voice name: !! ?");
  EXPECT_TRUE(hub.requests().empty());

  // A body that is no voice never reaches the cache; neither does a missing one.
  EXPECT_THROW(downloader::ensureVoice("broken", PocketTtsLanguage::english, root), PocketTtsConstantsLoader::LoadError);
  EXPECT_FALSE(fs::exists(root / "constants_bin/broken.safetensors"));
  // Here the download itself fails, so the error comes from the asset downloader and not from the
  // voice parser as for "broken".
  EXPECT_THROW(downloader::ensureVoice("nobody", PocketTtsLanguage::english, root),
               vocastrand::models::AssetDownloader::Error);
  EXPECT_FALSE(fs::exists(root / "constants_bin/nobody.safetensors"));

  // A cached voice that does not parse is fetched once more.
  testsupport::TempDir scratch;
  scratch.write("bad", "garbage");
  // alba.safetensors is already cached, and copy_file would fail on an existing target without
  // overwrite_existing.
  fs::copy_file(scratch / "bad", root / "constants_bin/alba.safetensors", fs::copy_options::overwrite_existing);
  hub.clearLog();
  EXPECT_EQ(downloader::ensureVoice("alba", PocketTtsLanguage::english, root).cacheSnapshot->cacheSeqLen, 3);
  EXPECT_EQ(fileRequests(), Strings{"v2.1/english/constants_bin/alba.safetensors"});
  // The damaged copy must be replaced on disk too, or each later call would have to fetch the
  // voice again.
  EXPECT_EQ(testsupport::readFile(root / "constants_bin/alba.safetensors"), alba);
  const auto logged = lines();
  // The parser's own reason stands between the parentheses and is left open, so only the text
  // around it is compared.
  EXPECT_TRUE(std::any_of(logged.begin(), logged.end(), [](const std::string& line) {
    return line.starts_with("Cached voice 'alba' for english is unreadable (") && line.ends_with("); fetching it again");
  }));

  // Offline: a missing voice fails without a request.
  pockettts_test::OfflineMode offline;
  // "elsewhere" is neither cached nor published. The error kind networkDisabled shows that the
  // offline switch stopped the call, not a missing file on the hub.
  hub.clearLog();
  try {
    downloader::ensureVoice("elsewhere", PocketTtsLanguage::english, root);
    FAIL() << "no failure";
  } catch (const vocastrand::models::DownloadError& error) {
    EXPECT_EQ(error.kind(), vocastrand::models::DownloadErrorKind::networkDisabled);
  }
  EXPECT_TRUE(hub.requests().empty());
}

// With nothing cached, the pack and the shared encoder are required and raise an error. The
// encoder of a language pack is optional, so its absence is reported as an empty result.
TEST_F(PocketTtsDownloadsTest, OfflineAMissingPackFailsWithoutARequest) {
  pockettts_test::OfflineMode offline;
  try {
    downloader::ensureModels(PocketTtsLanguage::english, base(), PocketTtsPrecision::fp16, PocketTtsModelPlacement::gpu);
    FAIL() << "no failure";
  } catch (const vocastrand::models::DownloadError& error) {
    EXPECT_EQ(error.kind(), vocastrand::models::DownloadErrorKind::networkDisabled);
  }
  EXPECT_THROW(downloader::ensureMimiEncoder(base()), vocastrand::models::DownloadError);
  EXPECT_EQ(downloader::ensurePackMimiEncoder(PocketTtsLanguage::german, base()), std::nullopt);
  EXPECT_TRUE(hub.requests().empty());
}

// The shared encoder lies at the repository root and serves all languages, so its path has no
// language folder.
TEST_F(PocketTtsDownloadsTest, TheSharedEncoderComesOnceAndAnyFolderOfItsNameCounts) {
  const auto encoder = downloader::ensureMimiEncoder(base());
  EXPECT_EQ(encoder, repository() / "mimi_encoderv2.mlmodelc");
  EXPECT_TRUE(fs::exists(encoder / "coremldata.bin"));
  EXPECT_TRUE(contains(lines(), "Downloading Mimi encoder for voice cloning..."));
  hub.clearLog();
  EXPECT_EQ(downloader::ensureMimiEncoder(base()), encoder);
  EXPECT_TRUE(hub.requests().empty());
  EXPECT_EQ(lines().back(), "Mimi encoder found in cache");

  // A second base folder holds nothing but an empty directory of the right name. It is accepted
  // without a request, so the content of the shared encoder is not checked, unlike that of a
  // pack's encoder.
  testsupport::TempDir other;
  fs::create_directories(other / "Models/pocket-tts/mimi_encoderv2.mlmodelc");
  EXPECT_EQ(downloader::ensureMimiEncoder(other.path()), other / "Models/pocket-tts/mimi_encoderv2.mlmodelc");
  EXPECT_TRUE(hub.requests().empty());
}

// An incomplete pack encoder is cleared and downloaded once more. If it is still incomplete, the
// caller gets an empty result instead of an endless retry.
TEST_F(PocketTtsDownloadsTest, ThePackEncoderIsFetchedOnceMoreWhenIncompleteThenGivenUp) {
  // Published without its description: every download leaves it incomplete.
  hub.addFile(pocketRepo, "v2.1/german/mimi_encoderv3.mlmodelc/model.pt", "program");
  EXPECT_EQ(downloader::ensurePackMimiEncoder(PocketTtsLanguage::german, base()), std::nullopt);
  // The same path twice: the first attempt and the single retry after clearing. A third entry
  // would mean the retry is not bounded.
  EXPECT_EQ(fileRequests(), (Strings{"v2.1/german/mimi_encoderv3.mlmodelc/model.pt", "v2.1/german/mimi_encoderv3.mlmodelc/model.pt"}));
  const auto all = lines();
  EXPECT_EQ(Strings(all.end() - 3, all.end()),
            (Strings{"Downloading per-language Mimi encoder for german voice cloning...",
                     "Per-language Mimi encoder bundle for german is corrupt after resume; clearing and re-downloading once...",
                     "Per-language Mimi encoder unavailable or incomplete for german; falling back to the shared encoder + "
                     "reprojection (#793)."}));

  // Complete on the hub: fetched, then found.
  testsupport::TempDir staging;
  // The staging folder repeats the repository's layout, because the hub publishes files under
  // their paths relative to the folder it is given.
  testsupport::writePocketTtsMimiEncoder(staging / "v2.1/german/mimi_encoderv3.mlmodelc");
  hub.addFolder(pocketRepo, staging.path());
  // The earlier failure must not be remembered: once the hub has the complete encoder, the next
  // call fetches it.
  const auto encoder = downloader::ensurePackMimiEncoder(PocketTtsLanguage::german, base());
  EXPECT_EQ(encoder, root("german") / "mimi_encoderv3.mlmodelc");
  hub.clearLog();
  EXPECT_EQ(downloader::ensurePackMimiEncoder(PocketTtsLanguage::german, base()), encoder);
  EXPECT_TRUE(hub.requests().empty());
}

// Uses a plain TEST, since the skip rule depends only on the path and the required set and needs
// neither hub nor disk.
TEST(PocketTtsDownloadsSkipTest, LeavesOutWhatThePlacementDoesNotUse) {
  const auto required = vocastrand::catalog::ModelNames::PocketTTS::requiredModels(PocketTtsPrecision::fp16,
                                                                                    PocketTtsModelPlacement::gpu);
  // The rows pin down the edges of the rule. Names are compared whole, so
  // cond_prefill_ane.mlmodelc is skipped although cond_prefill.mlmodelc is required. A constants
  // folder is skipped even below constants_bin, but Constants with a capital is not. Doubled
  // slashes change nothing, and a plain file such as README.md passes.
  const struct {
    const char* path;
    bool skipped;
  } cases[] = {
      {"v2.1/english/cond_prefill.mlmodelc/model.pt", false},
      {"v2.1/english/flowlm_step.mlmodelc/coremldata.bin", false},
      {"v2.1/english/flow_decoder_fused.mlmodelc/weights/w.bin", false},
      {"v2.1/english/mimi_decoder.mlmodelc/model.pt", false},
      {"v2.1/english/constants_bin/alba.safetensors", false},
      {"v2.1/english/constants_bin/mimi_init_state/x.bin", false},
      {"v2.1/english/README.md", false},
      {"v2.1/english/cond_prefill_ane.mlmodelc/model.pt", true},
      {"v2.1/english/flowlm_stepv2.mlmodelc/model.pt", true},
      {"v2.1/english/flowlm_step_ane.mlmodelc/model.pt", true},
      {"v2.1/english/pocket_state.mlmodelc/model.pt", true},
      {"v2.1/english/mimi_encoderv3.mlmodelc/coremldata.bin", true},
      {"v2.1/english/constants/bos.npy", true},
      {"v2.1/english/constants_bin/constants/x", true},
      {"v2.1/english/cond_prefill.mlpackage", true},
      {"v2.1/english/cond_prefill.mlpackage/Manifest.json", true},
      {"v2.1/english/.DS_Store", true},
      {"v2.1/english/verify.wav", true},
      {"v2.1/english/constants_bin/.DS_Store", true},
      {"v2.1//english//cond_prefill.mlmodelc/model.pt", false},
      {"v2.1/english/Constants/x", false},
  };
  // The path is added to the message because all rows share this one line, and a failure could not
  // be told apart otherwise.
  for (const auto& c : cases) EXPECT_EQ(downloader::shouldSkipAsset(c.path, required), c.skipped) << c.path;
}

}  // namespace
