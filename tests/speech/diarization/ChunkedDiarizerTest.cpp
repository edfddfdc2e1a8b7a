// The chunked diarizer end to end on forged tone-driven models: the models through the fake hub
// (purge-and-retry, the folder they land in, compute units), the segmentation decoding, the
// embedding extractor, and the manager's chunk plan, progress, results and speaker ids that stay
// stable across calls.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/audio/AudioFile.hpp"
#include "speech/diarization/DiarizerError.hpp"
#include "speech/diarization/DiarizerManager.hpp"
#include "speech/diarization/DiarizerModels.hpp"
#include "speech/foundation/AudioConverter.hpp"
#include "speech/models/ModelLoading.hpp"
#include "tests/support/ChunkedDiarizationForge.hpp"
#include "tests/support/DiarizationForge.hpp"
#include "tests/support/FakeHub.hpp"
#include "tests/support/RecordingLog.hpp"
#include "tests/support/TempDir.hpp"
#include "tests/support/Thrown.hpp"

namespace {

using namespace vocastrand::diarization;
using platform::ml::MLComputeUnits;
using testsupport::thrownBy;
namespace fs = std::filesystem;

// The set is written once, on the first call, and then shared by the tests in the process, so a
// test must not change these files. The tests of damaged models spoil a downloaded copy instead.
// `root` has to come before `folder`, which is built from it.
const fs::path& forgedSet() {
  static testsupport::TempDir root("chunked-diarizer-set");
  static const fs::path folder = testsupport::writeChunkedDiarizerSet(root / "set");
  return folder;
}

DiarizerModels localModels() {
  return DiarizerModels::load(forgedSet() / "pyannote_segmentation.mlmodelc", forgedSet() / "wespeaker_v2.mlmodelc");
}

// 0-5 s a 300-Hz tone (local speaker 0), 5-10 s a 1200-Hz tone (local speaker 1).
std::vector<float> twoTones(double seconds = 10.0) {
  // The tones stay at fixed times whatever `seconds` says. At the default 10 s this is 160,000
  // samples, one full model window, with the change of tone in the middle.
  return testsupport::toneAudio(seconds, {{0, 5, 300}, {5, 10, 1200}});
}

// The inner block ends the life of the first guard on CI before a second guard on the same
// variable is made, so the two settings do not overlap.
TEST(ChunkedDiarizerModelsTest, DefaultConfigurationFollowsCI) {
  {
    testsupport::ScopedEnv ci("CI", "");
    EXPECT_EQ(DiarizerModels::defaultConfiguration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_TRUE(DiarizerModels::defaultConfiguration().allowLowPrecisionAccumulationOnGPU);
  }
  testsupport::ScopedEnv ci("CI", nullptr);
  EXPECT_EQ(DiarizerModels::defaultConfiguration().computeUnits, MLComputeUnits::all);
  EXPECT_EQ(DiarizerModels::requiredModelNames(),
            (std::set<std::string>{"pyannote_segmentation.mlmodelc", "wespeaker_v2.mlmodelc"}));
}

TEST(ChunkedDiarizerModelsTest, LocalFoldersLoadWithTheWholeConfiguration) {
  testsupport::RecordingLog log;
  platform::ml::MLModelConfiguration configuration;
  // cpuOnly differs from both values that defaultConfiguration() can give in the test above, so
  // finding it on the loaded model shows that the caller's configuration was passed through.
  configuration.computeUnits = MLComputeUnits::cpuOnly;
  const auto models = DiarizerModels::load(forgedSet() / "pyannote_segmentation.mlmodelc",
                                           forgedSet() / "wespeaker_v2.mlmodelc", configuration);
  EXPECT_EQ(models.segmentationModel->configuration().computeUnits, MLComputeUnits::cpuOnly);
  EXPECT_GT(models.compilationDuration, 0.0);
  EXPECT_TRUE(log.mentions("DiarizerModels", "Loading predownloaded models"));
  EXPECT_THROW(DiarizerModels::load(forgedSet() / "missing", forgedSet() / "wespeaker_v2.mlmodelc"), std::exception);
}

// Points the model download at a fake hub and the data folder at a temporary one. Member order
// matters: C++ builds members in the order of declaration, and `registry` and `data` take their
// values from `hub` and `home`. Destruction runs the other way, so the two environment guards go
// before the things they point at.
class ChunkedDiarizerHubTest : public ::testing::Test {
 protected:
  ChunkedDiarizerHubTest()
      : registry("REGISTRY_URL", hub.baseURL().c_str()), data("XDG_DATA_HOME", (home / "data").c_str()) {
    testsupport::publishChunkedDiarizerSet(hub, forgedSet());
  }
  // Where models land when the caller names no folder: below XDG_DATA_HOME, which the fixture has
  // set inside `home`.
  fs::path root() const { return home / "data" / "Vocastrand" / "Models"; }

  testsupport::FakeHub hub;
  testsupport::TempDir home;
  testsupport::ScopedEnv registry;
  testsupport::ScopedEnv data;
  // Without this the default compute units would depend on the machine running the tests, and the
  // check for MLComputeUnits::all below would fail wherever CI is set.
  testsupport::ScopedEnv ci{"CI", nullptr};
  testsupport::RecordingLog log;
};

TEST_F(ChunkedDiarizerHubTest, ModelsLandInTheNamedFolder) {
  const auto models = DiarizerModels::download();
  EXPECT_EQ(models.segmentationModel->folder(), root() / "speaker-diarization" / "pyannote_segmentation.mlmodelc");
  EXPECT_EQ(models.embeddingModel->configuration().computeUnits, MLComputeUnits::all);
  EXPECT_TRUE(log.mentions("DiarizerModels", "Checking for diarizer models..."));

  // A folder of another name holds the repository inside it; no sibling appears beside it.
  const fs::path mine = home / "mine";
  platform::ml::MLModelConfiguration cpu;
  cpu.computeUnits = MLComputeUnits::cpuOnly;
  const auto named = DiarizerModels::load(mine, cpu);
  EXPECT_EQ(named.embeddingModel->folder(), mine / "speaker-diarization" / "wespeaker_v2.mlmodelc");
  EXPECT_EQ(named.embeddingModel->configuration().computeUnits, MLComputeUnits::cpuOnly);
  // A loader that placed the repository next to the given folder, and not inside it, would have
  // created this path, since `home` is the parent of `mine`.
  EXPECT_FALSE(fs::exists(home / "speaker-diarization"));
  // A folder already named speaker-diarization is used itself.
  const auto itself = DiarizerModels::downloadIfNeeded(home / "other" / "speaker-diarization" / "");
  // The model sits directly in the given folder. Nesting the repository name a second time would
  // give speaker-diarization/speaker-diarization.
  EXPECT_EQ(itself.segmentationModel->folder(),
            home / "other" / "speaker-diarization" / "pyannote_segmentation.mlmodelc");
}

// The first download fills the cache, then one model file is spoiled so that the next load fails.
// Clearing the hub's log in between makes the request counts below cover the recovery alone.
TEST_F(ChunkedDiarizerHubTest, ADamagedModelIsPurgedAndFetchedOnce) {
  DiarizerModels::download();
  const fs::path cache = root() / "speaker-diarization";
  testsupport::spoilFile(cache / "wespeaker_v2.mlmodelc" / "model.pt");
  hub.clearLog();
  const auto models = DiarizerModels::download();
  EXPECT_TRUE(models.embeddingModel);
  EXPECT_TRUE(log.mentions("DownloadUtils", "First load failed: "));
  EXPECT_TRUE(log.mentions("DownloadUtils", "Deleting cache and re-downloading\u2026"));
  // Only the embedding model was damaged, yet both models are requested again, because the purge
  // removes the whole repository folder. A count of exactly one for each also shows that the
  // recovery ran a single time.
  EXPECT_EQ(hub.requestsMentioning("wespeaker_v2.mlmodelc/model.pt"), 1u);
  EXPECT_EQ(hub.requestsMentioning("pyannote_segmentation.mlmodelc/model.pt"), 1u);
}

TEST_F(ChunkedDiarizerHubTest, OfflineModeAndCancellationKeepTheCache) {
  DiarizerModels::download();
  const fs::path damaged = root() / "speaker-diarization" / "pyannote_segmentation.mlmodelc" / "model.pt";
  testsupport::spoilFile(damaged);
  hub.clearLog();
  // Offline mode is a process-wide switch, so it must be turned off again before the test goes on.
  // EXPECT_THROW does not leave the function when it fails, which means the reset below still
  // runs; an ASSERT here could leave later tests offline.
  vocastrand::models::ModelHub::setOfflineMode(true);
  EXPECT_THROW(DiarizerModels::download(), std::exception);
  vocastrand::models::ModelHub::setOfflineMode(false);
  EXPECT_TRUE(log.mentions("DownloadUtils", "Offline mode: load failed and re-download blocked. "));
  std::stop_source cancelled;
  // The stop is requested before the call, and offline mode is off again by now, so cancellation
  // alone has to keep the loader from purging the damaged cache.
  cancelled.request_stop();
  EXPECT_THROW(DiarizerModels::download(std::nullopt, std::nullopt, {}, cancelled.get_token()), std::exception);
  EXPECT_FALSE(log.mentions("DownloadUtils", "Deleting cache and re-downloading"));
  // The spoiled file is all 'x'. Finding it still so shows that neither failed call deleted or
  // replaced it.
  EXPECT_EQ(testsupport::readFile(damaged), std::string(fs::file_size(damaged), 'x'));
  // The log was cleared after the first download, so this covers both the offline and the
  // cancelled call.
  EXPECT_TRUE(hub.requests().empty());
}

TEST(ChunkedDiarizerSegmentationTest, PowersetClassesDecodeToSpeakers) {
  // Frames whose best class is 0, 5, 6, and a tie between classes 2 and 4.
  FrameGrid scores{1, 4, 7, std::vector<float>(28, 0.0F)};
  // Values are stored frame by frame with seven classes each, so class c of frame f is at f * 7 +
  // c. The fourth frame gets two equal scores to pin down the tie rule.
  scores.values[0 * 7 + 0] = 1;
  scores.values[1 * 7 + 5] = 1;
  scores.values[2 * 7 + 6] = 1;
  scores.values[3 * 7 + 2] = 1;
  scores.values[3 * 7 + 4] = 1;
  const SegmentationProcessor processor;
  const auto activity = processor.powersetConversion(scores);
  // Read in threes, one group per frame: class 0 is nobody, class 5 is speakers 0 and 2, class 6
  // is speakers 1 and 2. The tied frame gives speaker 1 alone, which is class 2, so the lower
  // class wins.
  EXPECT_EQ(activity.values, (std::vector<float>{0, 0, 0, 1, 0, 1, 0, 1, 1, 0, 1, 0}));
  // The fallback must agree with the main path on the tie as well, or the result would depend on
  // which of them ran.
  EXPECT_EQ(SegmentationProcessor::powersetConversionFallback(scores), activity);
  const FrameGrid tooMany{1, 1, 9, std::vector<float>(9, 0.0F)};
  EXPECT_THROW(processor.powersetConversion(tooMany), DiarizerError);
}

TEST(ChunkedDiarizerSegmentationTest, ToneChunkIsDecodedAndAMissingOutputIsNamed) {
  const auto models = localModels();
  const SegmentationProcessor processor;
  // 5 s of a 300-Hz tone: the rest of the window is zeros, so speaker 0 is active about half the time.
  const auto audio = testsupport::toneAudio(5.0, {{0, 5, 300}});
  // 160,000 samples are 10 s at 16 kHz, which the model turns into 589 frames.
  const auto outcome = processor.getSegments(audio, *models.segmentationModel, 160000);
  ASSERT_EQ(outcome.segments.frames, 589);
  // A frame is 0.016875 s, so frame 10 lies at about 0.17 s, inside the tone, and frame 400 at
  // 6.75 s, in the zeros after it.
  EXPECT_EQ(outcome.segments.at(0, 10, 0), 1.0F);
  EXPECT_EQ(outcome.segments.at(0, 400, 0), 0.0F);
  EXPECT_EQ(outcome.segments.at(0, 10, 1), 0.0F);
  // Only the first chunkSize samples of a longer slice reach the model.
  auto longer = testsupport::toneAudio(12.0, {{10, 12, 1200}});
  // The 1200-Hz tone that would activate speaker 1 starts at 10 s, exactly where the window ends.
  // One active frame for speaker 1 would mean that samples past the cut had reached the model.
  const auto cut = processor.getSegments(longer, *models.segmentationModel, 160000);
  for (std::int64_t f = 0; f < cut.segments.frames; ++f) ASSERT_EQ(cut.segments.at(0, f, 1), 0.0F) << f;

  testsupport::TempDir dir;
  testsupport::SegmentationForgeOptions renamed;
  // The model still loads and runs with this name; the failure comes only when getSegments looks
  // for its output.
  renamed.outputName = "log_probs";
  const auto other = platform::ml::MLModel::load(testsupport::writeOfflineSegmentationModel(dir / "s.mlmodelc", renamed));
  const auto error = thrownBy<DiarizerError>([&] { processor.getSegments(audio, *other, 160000); });
  ASSERT_TRUE(error);
  EXPECT_EQ(std::string(error->what()), "Processing failed: Missing segments output from segmentation model");
}

TEST(ChunkedDiarizerEmbeddingTest, MasksBelowTheThresholdGiveZerosWithoutAPrediction) {
  const auto models = localModels();
  EmbeddingExtractor extractor(models.embeddingModel);
  const auto audio = twoTones();
  // No speakers at all gives an empty list, unlike a speaker with too little activity, who keeps a
  // place in the result.
  EXPECT_TRUE(extractor.getEmbeddings(audio, maskRows(0, 589, {}), 10.0F).empty());
  // Three speakers of 589 frames lie end to end, so frame f of speaker s is at s * 589 + f.
  std::vector<float> masks(3 * 589, 0.0F);
  for (int f = 0; f < 200; ++f) masks[static_cast<std::size_t>(f)] = 1.0F;              // speaker 0: 300 Hz
  for (int f = 0; f < 5; ++f) masks[static_cast<std::size_t>(589 + f)] = 1.0F;          // too little
  // The tones change at about frame 296 (5 s / 0.016875 s). Frames 400 and up are therefore wholly
  // in the high tone, and frames 0 to 199 above wholly in the low one.
  for (int f = 400; f < 589; ++f) masks[static_cast<std::size_t>(2 * 589 + f)] = 1.0F;  // 1200 Hz
  const auto embeddings = extractor.getEmbeddings(audio, maskRows(3, 589, masks), 10.0F);
  ASSERT_EQ(embeddings.size(), 3u);
  EXPECT_GT(embeddings[0][0], 0.4F);   // the low tone's direction
  EXPECT_NEAR(embeddings[0][128], 0.0F, 0.05F);
  // Compared exactly, because this row is filled with zeros and not computed. It stays in the list
  // so that an embedding's index remains the speaker's index.
  EXPECT_EQ(embeddings[1], std::vector<float>(256, 0.0F));
  EXPECT_NEAR(embeddings[2][0], 0.0F, 0.05F);
  EXPECT_GT(embeddings[2][128], 0.4F);  // the high tone's direction

  // 2.5 s of the high tone repeats to fill the window, and the mask's valid part with it: a mask
  // over the first 92 frames (those the audio covers) hears the tone as well as a whole one.
  const auto shortAudio = testsupport::toneAudio(2.5, {{0, 2.5, 1200}});
  std::vector<float> head(589, 0.0F);
  for (int f = 0; f < 92; ++f) head[static_cast<std::size_t>(f)] = 1.0F;
  const auto repeated = extractor.getEmbeddings(shortAudio, maskRows(1, 589, head), 10.0F);
  const auto whole = extractor.getEmbeddings(shortAudio, maskRows(1, 589, std::vector<float>(589, 1.0F)), 10.0F);
  // The expected value comes to about 1.11, well over the 0.4 that other checks ask for, so a
  // result weakened by padding would show.
  EXPECT_NEAR(whole[0][128], 0.5F * (std::sin(128.0F) + 1.5F), 0.05F);  // not diluted by silence
  EXPECT_NEAR(repeated[0][128], whole[0][128], 0.02F);

  // 60,000 samples cover V = 221 of 589 frames; a mask whose ones lie only beyond them is, once
  // its valid part is repeated, all zeros: the tone is not heard.
  const auto sixty = testsupport::toneAudio(3.75, {{0, 3.75, 1200}});
  std::vector<float> late(589, 0.0F);
  // 60,000 of 160,000 samples are 0.375 of the window, and 0.375 × 589 is 220.9, hence the 221
  // frames. These hundred ones start at 300, past that limit.
  for (int f = 300; f < 400; ++f) late[static_cast<std::size_t>(f)] = 1.0F;
  const auto beyond = extractor.getEmbeddings(sixty, maskRows(1, 589, late), 10.0F);
  EXPECT_NEAR(beyond[0][128], 0.0F, 1e-3F);
  std::vector<float> early(589, 0.0F);
  // The counterpart of the mask above: just as many ones, but within the first 221 frames, so the
  // tone is heard.
  for (int f = 100; f < 200; ++f) early[static_cast<std::size_t>(f)] = 1.0F;
  EXPECT_GT(extractor.getEmbeddings(sixty, maskRows(1, 589, early), 10.0F)[0][128], 0.4F);

  testsupport::TempDir dir;
  testsupport::ChunkedEmbeddingForgeOptions faulty;
  // The model now returns 100 values where an embedding has 256. The extractor must refuse this
  // and not hand on a short vector.
  faulty.values = 100;
  EmbeddingExtractor shortOutput(platform::ml::MLModel::load(testsupport::writeChunkedEmbeddingModel(dir / "e.mlmodelc", faulty)));
  EXPECT_THROW(shortOutput.getEmbeddings(audio, maskRows(1, 589, std::vector<float>(589, 1.0F)), 10.0F), DiarizerError);
}

TEST(ChunkedDiarizerManagerTest, NeedsModelsAndRefusesChunkPlansTheModelsCannotHear) {
  DiarizerManager manager;
  EXPECT_FLOAT_EQ(manager.speakerManager.speakerThreshold, 0.84F);
  EXPECT_FLOAT_EQ(manager.speakerManager.embeddingThreshold, 0.56F);
  const auto audio = twoTones();
  // Before initialize() the call has to fail with a kind that callers can tell apart from a
  // processing error. After cleanup() the manager refuses again.
  auto error = thrownBy<DiarizerError>([&] { manager.performCompleteDiarization(audio); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), DiarizerErrorKind::notInitialized);
  EXPECT_THROW(manager.extractSpeakerEmbedding(audio), DiarizerError);
  manager.initialize(localModels());
  EXPECT_TRUE(manager.isAvailable());
  manager.cleanup();
  EXPECT_FALSE(manager.isAvailable());
  EXPECT_THROW(manager.performCompleteDiarization(audio), DiarizerError);

  struct Case {
    float duration, overlap;
    std::int64_t rate;
  };
  // The window is 10 s at 16 kHz. The first three cases hold more than 160,000 samples. 5 s at 32
  // kHz holds exactly 160,000 and is refused all the same, so the rate counts and not just the
  // size. An overlap equal to the chunk would leave a step of 0, and a negative one would skip
  // audio between chunks.
  for (const Case c : {Case{10.5F, 0, 16000}, Case{20, 0, 16000}, Case{10, 0, 48000}, Case{5, 0, 32000},
                       Case{10, 10, 16000}, Case{10, -2, 16000}}) {
    DiarizerConfig config;
    config.chunkDuration = c.duration;
    config.chunkOverlap = c.overlap;
    DiarizerManager refused(config);
    refused.initialize(localModels());
    const auto failure = thrownBy<DiarizerError>([&] { refused.performCompleteDiarization(audio, c.rate); });
    ASSERT_TRUE(failure) << c.duration << " " << c.rate;
    EXPECT_EQ(failure->kind(), DiarizerErrorKind::processingFailed);
    // The plan is refused before any speaker is registered, so a failed call leaves the speaker
    // database empty.
    EXPECT_EQ(refused.speakerManager.speakerCount(), 0u);
  }
  DiarizerConfig rounded;
  rounded.chunkDuration = 9.6F;  // used as 10
  DiarizerManager accepted(rounded);
  accepted.initialize(localModels());
  EXPECT_EQ(accepted.performCompleteDiarization(audio).segments.size(), 2u);
}

TEST(ChunkedDiarizerManagerTest, ProgressCountsChunks) {
  DiarizerManager manager;
  manager.initialize(localModels());
  std::vector<double> progress;
  // With no audio there is no chunk to count, but the closing 1.0 is still reported, so a caller
  // waiting for completion gets it.
  const auto empty = manager.performCompleteDiarization({}, 16000, 0, [&](double p) { progress.push_back(p); });
  EXPECT_TRUE(empty.segments.empty());
  EXPECT_EQ(progress, std::vector<double>{1.0});
  progress.clear();
  const std::vector<float> silence(25 * 16000, 0.0F);
  manager.performCompleteDiarization(silence, 16000, 0, [&](double p) { progress.push_back(p); });
  // Chunks end at 10, 20 and 25 of 25 s, which gives 0.4, 0.8 and 1.0. The last 1.0 is the closing
  // report, the same one that empty audio gets.
  EXPECT_EQ(progress, (std::vector<double>{0.4, 0.8, 1.0, 1.0}));
}

TEST(ChunkedDiarizerManagerTest, TwoTonesBecomeTwoSpeakersWithTimedTurns) {
  DiarizerConfig config;
  // These two flags fill the optional parts of the result checked below; with both off, the
  // speaker database, timings and chunk embeddings are absent.
  config.debugMode = true;
  config.exposeChunkEmbeddings = true;
  DiarizerManager manager(config);
  const auto models = localModels();
  manager.initialize(models);
  // The last argument is the time at which the audio starts, so the reported times run from 100 s.
  const auto result = manager.performCompleteDiarization(twoTones(), 16000, 100.0);
  ASSERT_EQ(result.segments.size(), 2u);
  EXPECT_EQ(result.segments[0].speakerId, "1");
  EXPECT_EQ(result.segments[1].speakerId, "2");
  EXPECT_NEAR(result.segments[0].startTimeSeconds, 100.0F, 0.02F);
  EXPECT_NEAR(result.segments[0].endTimeSeconds, 105.0F, 0.05F);
  EXPECT_NEAR(result.segments[1].startTimeSeconds, 105.0F, 0.05F);
  // A speaker active to the last frame ends at offset + 0.016875 × 589.
  EXPECT_FLOAT_EQ(result.segments[1].endTimeSeconds, static_cast<float>(100.0 + 0.016875 * 589));
  // That is 109.939 s and not 110, since 589 frames of 0.016875 s cover slightly less than the 10
  // s window.
  EXPECT_GT(result.segments[0].qualityScore, 0.9F);
  ASSERT_TRUE(result.speakerDatabase);
  EXPECT_EQ(result.speakerDatabase->size(), 2u);
  ASSERT_TRUE(result.timings);
  // The manager was handed samples and loaded no file, so there is no loading time to report.
  EXPECT_EQ(result.timings->audioLoadingSeconds, 0.0);
  EXPECT_EQ(result.timings->modelCompilationSeconds, models.compilationDuration);
  // The total covers the three stages of the run and leaves out model compilation, which is
  // reported on its own.
  EXPECT_DOUBLE_EQ(result.timings->totalInferenceSeconds, result.timings->segmentationSeconds +
                                                              result.timings->embeddingExtractionSeconds +
                                                              result.timings->speakerClusteringSeconds);
  ASSERT_TRUE(result.chunkEmbeddings);
  ASSERT_EQ(result.chunkEmbeddings->size(), 2u);
  // speakerIndex is the speaker's place within the chunk, counted from 0, while speakerId is the
  // database's id, here "2" for the same voice.
  EXPECT_EQ((*result.chunkEmbeddings)[1].speakerIndex, 1);
  EXPECT_NEAR((*result.chunkEmbeddings)[0].startTimeSeconds, 100.0, 1e-9);
  EXPECT_TRUE((*result.chunkEmbeddings)[0].rho128.empty());

  const auto embedding = manager.extractSpeakerEmbedding(testsupport::toneAudio(10, {{0, 10, 1200}}));
  EXPECT_GT(embedding[128], 0.4F);
  EXPECT_NEAR(embedding[0], 0.0F, 0.05F);
}

// A scripted segmentation model (frame f's class is the value of sample 270 f) beside the tone
// embedding model.
DiarizerModels scriptedModels() {
  static testsupport::TempDir dir("chunked-scripted");
  // The lambda runs once, so the scripted model is written a single time, while each call loads
  // the models anew.
  static const fs::path folder = [] {
    testsupport::SegmentationForgeOptions scripted;
    scripted.scripted = true;
    return testsupport::writeOfflineSegmentationModel(dir / "pyannote_segmentation.mlmodelc", scripted);
  }();
  return DiarizerModels::load(folder, forgedSet() / "wespeaker_v2.mlmodelc");
}

// 10 s of a 300-Hz tone whose sample 270 f carries class 1 (local speaker 0) for the frames in
// `active` and class 0 elsewhere.
std::vector<float> scriptedChunk(const std::vector<std::pair<int, int>>& active) {
  auto audio = testsupport::toneAudio(10, {{0, 10, 300}});
  // Each frame's sample is zeroed first, or the model would read the tone's own values as classes.
  // The last one touched is 270 × 588 = 158,760, inside the 160,000 samples. With just one sample
  // in 270 replaced, the embedding model still hears the tone.
  for (int f = 0; f < 589; ++f) audio[static_cast<std::size_t>(270 * f)] = 0.0F;
  for (const auto& [first, last] : active) {
    // `last` is not included: {20, 31} makes 11 active frames.
    for (int f = first; f < last; ++f) audio[static_cast<std::size_t>(270 * f)] = 1.0F;
  }
  return audio;
}

TEST(ChunkedDiarizerManagerTest, ActivityAndRunLengthsDecideWhatIsReported) {
  DiarizerConfig brief;
  // 10 and 11 frames last 0.169 s and 0.186 s. The default minimum of 1.0 s would drop both for
  // length, and the test could not show the activity rule.
  brief.minSpeechDuration = 0.1F;
  {
    DiarizerManager manager(brief);
    manager.initialize(scriptedModels());
    // Active in exactly minActiveFramesCount (10) frames: no id, no segment.
    EXPECT_TRUE(manager.performCompleteDiarization(scriptedChunk({{20, 30}})).segments.empty());
    EXPECT_EQ(manager.speakerManager.speakerCount(), 0u);
    // One frame more passes the activity rule, on the same manager, so the difference comes from
    // the audio alone.
    const auto eleven = manager.performCompleteDiarization(scriptedChunk({{20, 31}}));
    ASSERT_EQ(eleven.segments.size(), 1u);
    EXPECT_FLOAT_EQ(eleven.segments[0].startTimeSeconds, static_cast<float>(0.016875 * 20));
    EXPECT_FLOAT_EQ(eleven.segments[0].endTimeSeconds, static_cast<float>(0.016875 * 31));
  }
  // With the default 1.0 s, a run of 60 frames (1.0125 s) is reported and one of 59 is not.
  DiarizerManager manager;
  manager.initialize(scriptedModels());
  // Both runs belong to the same local speaker. Together they pass the activity rule, but the
  // minimum length is applied to each run by itself, and 59 frames are only 0.9956 s.
  const auto runs = manager.performCompleteDiarization(scriptedChunk({{0, 60}, {100, 159}}));
  ASSERT_EQ(runs.segments.size(), 1u);
  EXPECT_FLOAT_EQ(runs.segments[0].endTimeSeconds, static_cast<float>(0.016875 * 60));
  // Quality: the whole chunk's activity (119 frames) over the run's 60, times min(norm / 10, 1).
  float norm = 0;
  for (float v : runs.segments[0].embedding) norm += v * v;
  // The cap of 1 applies to the norm's factor alone. The first factor is 119 / 60, about 1.98, so
  // a quality score can exceed 1.
  EXPECT_NEAR(runs.segments[0].qualityScore, 119.0F / 60.0F * std::min(std::sqrt(norm) / 10.0F, 1.0F), 1e-5);
}

TEST(ChunkedDiarizerManagerTest, OverlappingChunksStartEveryEightSeconds) {
  DiarizerConfig config;
  // 10 s chunks with 2 s of overlap advance by 8 s. The third chunk, from 16 s, has only 4 s of
  // audio left and is still processed.
  config.chunkOverlap = 2;
  config.exposeChunkEmbeddings = true;
  DiarizerManager manager(config);
  manager.initialize(localModels());
  const auto result = manager.performCompleteDiarization(testsupport::toneAudio(20, {{0, 20, 300}}));
  ASSERT_TRUE(result.chunkEmbeddings);
  std::vector<double> starts;
  for (const auto& chunk : *result.chunkEmbeddings) starts.push_back(chunk.startTimeSeconds);
  EXPECT_EQ(starts, (std::vector<double>{0.0, 8.0, 16.0}));
  EXPECT_EQ(result.segments.size(), 3u);  // speech in an overlap is reported once per chunk
  // The three segments share one speaker: the voice is matched to the same database entry in every
  // chunk, though its segments are not joined.
  EXPECT_EQ(manager.speakerManager.speakerCount(), 1u);
}

TEST(ChunkedDiarizerManagerTest, TwoCallsOnOneWavFileKeepTheirSpeakerIds) {
  testsupport::TempDir dir;
  const fs::path wav = dir / "two-tones.wav";
  {
    // The inner block closes the file before it is read back. 16 kHz mono is already the form the
    // manager expects, and float32 stores the samples without rounding them to integers.
    platform::audio::AudioFileWriter writer(wav, 16000, 1, platform::audio::AudioFileWriter::Encoding::float32);
    writer.write(twoTones());
    writer.close();
  }
  const auto audio = vocastrand::AudioConverter().resampleAudioFile(wav);
  DiarizerConfig plain;  // neither debug mode nor chunk embeddings
  DiarizerManager manager(plain);
  manager.initialize(localModels());
  const auto first = manager.performCompleteDiarization(audio);
  // The same manager is used on purpose, because its speaker database is what carries ids from one
  // call to the next. The 10 s offset must move the times and leave the ids alone.
  const auto second = manager.performCompleteDiarization(audio, 16000, 10.0);
  EXPECT_FALSE(first.speakerDatabase || first.timings || first.chunkEmbeddings);
  ASSERT_EQ(first.segments.size(), 2u);
  ASSERT_EQ(second.segments.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(second.segments[i].speakerId, first.segments[i].speakerId);
    EXPECT_NEAR(second.segments[i].startTimeSeconds, first.segments[i].startTimeSeconds + 10.0F, 1e-4);
  }
  // Without this check, a manager that gave both tones the same id would pass the comparison
  // above.
  EXPECT_NE(first.segments[0].speakerId, first.segments[1].speakerId);
  // Still two after both calls, so the second one recognised the voices and added no new entries.
  EXPECT_EQ(manager.speakerManager.speakerCount(), 2u);
}

}  // namespace
