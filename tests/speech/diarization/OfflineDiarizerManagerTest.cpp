/*
 * Runs the offline diarizer from audio to speaker turns with forged models and synthetic tones,
 * where the pitch stands for the speaker. Preparation cuts the audio into overlapping windows and
 * extracts embeddings, clustering turns those into segments, and process() does both in one call.
 * The tests compare the turns with the known bursts and check that a preparation can be clustered
 * again, that streamed and finished segmentation agree, and that errors and cancellation reach the
 * caller. A recording source that logs its reads and releases checks how the two preparation
 * threads hand samples back. The last test loads the models from a fake hub instead of passing
 * them in.
 */
#include "speech/diarization/OfflineDiarizerManager.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/core/DomainError.hpp"
#include "speech/diarization/OfflineDiarizationError.hpp"
#include "speech/diarization/OfflineEmbeddingExtractor.hpp"
#include "speech/foundation/AudioSourceFactory.hpp"
#include "tests/speech/diarization/OfflineTestSupport.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/FakeHub.hpp"
#include "tests/support/RecordingLog.hpp"

namespace {

using namespace vocastrand;
using namespace vocastrand::diarization;

OfflineDiarizerModels forgedModels() {
  OfflineDiarizerModels models;
  models.segmentationModel = offlinetest::forgedModel("Segmentation.mlmodelc");
  models.fbankModel = offlinetest::forgedModel("FBank.mlmodelc");
  models.embeddingModel = offlinetest::forgedModel("Embedding.mlmodelc");
  models.pldaRhoModel = offlinetest::forgedModel("PldaRho.mlmodelc");
  // One value per dimension of the 128-value rho vectors, all equal, so no dimension stands out
  // from the others.
  models.pldaPsi = std::vector<double>(128, 1.0);
  // An arbitrary value that is not measured here; the first test expects to find it unchanged in
  // the result's timings.
  models.compilationDuration = 0.25;
  return models;
}

// The forged segmentation model reads its frames every 270 samples (16.875 ms) while a frame stands
// for 10 s / 589 (16.98 ms), so its frames drift from the true time by up to a frame and a half
// over a window: turns are held to two frames.
const double turnTolerance = 2 * 10.0 / 589.0;

// A 300-Hz speaker in [1, 5) s and a 1200-Hz speaker in [6, 10) s of a 12-s recording.
const std::vector<testsupport::ToneSpan> bursts{{1.0, 5.0, 300.0}, {6.0, 10.0, 1200.0}};

// Turns by speaker id: (start, end) pairs in time order.
std::map<std::string, std::vector<std::pair<float, float>>> turnsBySpeaker(const DiarizationResult& result) {
  std::map<std::string, std::vector<std::pair<float, float>>> turns;
  for (const auto& segment : result.segments) {
    turns[segment.speakerId].emplace_back(segment.startTimeSeconds, segment.endTimeSeconds);
  }
  return turns;
}

// The speaker turns match the two bursts: one speaker each, within `tolerance` seconds.
void expectTurnsMatchBursts(const DiarizationResult& result, double tolerance) {
  const auto turns = turnsBySpeaker(result);
  // A failed ASSERT leaves only this helper, not the test that called it, so later checks in the
  // caller still run.
  ASSERT_EQ(turns.size(), 2u) << ::testing::PrintToString(turns);
  std::vector<std::pair<float, float>> firstTurns;
  for (const auto& [speaker, spans] : turns) {
    // One span per speaker: a burst split in two, or two bursts given to the same speaker, fails
    // here before any times are compared.
    ASSERT_EQ(spans.size(), 1u) << speaker << ::testing::PrintToString(turns);
    firstTurns.push_back(spans.front());
  }
  // The map is ordered by speaker id, which need not follow time, so the turns are sorted by start
  // before they are matched with the bursts.
  std::ranges::sort(firstTurns);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_NEAR(firstTurns[i].first, bursts[i].start, tolerance);
    EXPECT_NEAR(firstTurns[i].second, bursts[i].end, tolerance);
  }
}

TEST(OfflineDiarizerManagerTest, ProcessesASoxFileIntoTwoSpeakersWithDatabaseTimingsExportAndNoTemporaryFile) {
  testsupport::TempDir dir("offline-manager");
  const auto tmp = dir / "tmp";
  std::filesystem::create_directories(tmp);
  // 44.1-kHz stereo, so the file is resampled and mixed down on its way in.
  std::vector<std::string> parts;
  // Volume 0 makes silence in the same format as the tones, so sox can join all parts without
  // converting any of them.
  auto piece = [&](const std::string& name, double seconds, double hertz, double volume) {
    const auto file = (dir / name).string();
    const auto made = testsupport::runProcess({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", file, "synth",
                                               std::to_string(seconds), "sine", std::to_string(hertz), "vol",
                                               std::to_string(volume)});
    ASSERT_EQ(made.exitStatus, 0) << made.standardError;
    parts.push_back(file);
  };
  // The parts add up to 1 + 4 + 1 + 4 + 2 = 12 s, which puts the tones at [1, 5) and [6, 10),
  // exactly the spans in bursts.
  piece("a.wav", 1, 300, 0);
  piece("b.wav", 4, 300, 0.5);
  piece("c.wav", 1, 300, 0);
  piece("d.wav", 4, 1200, 0.5);
  piece("e.wav", 2, 300, 0);
  const auto recording = (dir / "bursts.wav").string();
  // Given several inputs and one output, sox writes the inputs one after the other.
  std::vector<std::string> join{"sox"};
  join.insert(join.end(), parts.begin(), parts.end());
  join.push_back(recording);
  ASSERT_EQ(testsupport::runProcess(join).exitStatus, 0);

  OfflineDiarizerConfig config;
  config.exportSettings.embeddingsPath = (dir / "embeddings.json").string();
  OfflineDiarizerManager manager(config);
  manager.initialize(forgedModels());

  const char* oldTmp = std::getenv("TMPDIR");
  // The value is copied because setenv may invalidate the pointer that getenv returned. Afterwards
  // the pointer only tells whether the variable was set at all.
  const std::string savedTmp = oldTmp ? oldTmp : "";
  // Temporary files now go to an empty directory of this test, so one that is left behind can be
  // seen below.
  setenv("TMPDIR", tmp.c_str(), 1);
  std::vector<std::pair<std::int64_t, std::int64_t>> progress;
  // The callback may run on a thread other than the test's, so the list is guarded.
  std::mutex progressMutex;
  ::testing::internal::CaptureStderr();
  const auto result = manager.process(std::filesystem::path(recording), [&](std::int64_t done, std::int64_t expected) {
    std::lock_guard lock(progressMutex);
    progress.emplace_back(done, expected);
  });
  const std::string standardError = ::testing::internal::GetCapturedStderr();
  // Restored ahead of the assertions, since a failing ASSERT would return and leave the variable
  // redirected for later tests.
  if (oldTmp) setenv("TMPDIR", savedTmp.c_str(), 1); else unsetenv("TMPDIR");

  expectTurnsMatchBursts(result, turnTolerance);
  ASSERT_TRUE(result.speakerDatabase);
  EXPECT_EQ(result.speakerDatabase->size(), 2u);
  ASSERT_TRUE(result.timings);
  EXPECT_GT(result.timings->audioLoadingSeconds, 0.0);
  EXPECT_GT(result.timings->segmentationSeconds, 0.0);
  EXPECT_GT(result.timings->embeddingExtractionSeconds, 0.0);
  EXPECT_EQ(result.timings->modelCompilationSeconds, 0.25);
  // Chunk embeddings are handed out only on request, and this configuration leaves
  // exposeChunkEmbeddings off.
  EXPECT_FALSE(result.chunkEmbeddings);
  EXPECT_NE(standardError.find("[Profiling] Embedding timings: fbankTotal="), std::string::npos) << standardError;
  EXPECT_TRUE(std::filesystem::is_empty(tmp));
  // 12 s in steps of 2 s: six chunks expected, reported in order.
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front(), std::make_pair(std::int64_t{1}, std::int64_t{6}));

  std::ifstream exported(*config.exportSettings.embeddingsPath);
  std::stringstream text;
  text << exported.rdbuf();
  // Compact output takes a single line, without even a closing line break.
  EXPECT_EQ(text.str().find('\n'), std::string::npos);
  // ordered_json keeps the keys in file order; the ordinary json type would sort them and make the
  // order check below meaningless.
  const auto json = nlohmann::ordered_json::parse(text.str());
  ASSERT_TRUE(json.is_array());
  ASSERT_FALSE(json.empty());
  std::vector<std::string> keys;
  for (const auto& [key, value] : json.front().items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"chunkIndex", "speakerIndex", "startFrame", "endFrame", "startTime",
                                            "endTime", "embedding256", "rho128", "cluster"}));
  std::set<std::int64_t> clusters;
  for (const auto& entry : json) {
    EXPECT_EQ(entry["embedding256"].size(), 256u);
    EXPECT_EQ(entry["rho128"].size(), 128u);
    clusters.insert(entry["cluster"].get<std::int64_t>());
  }
  // Both clusters occur, and no entry carries the -1 that marks an embedding without an
  // assignment.
  EXPECT_EQ(clusters, (std::set<std::int64_t>{0, 1}));
}

TEST(OfflineDiarizerManagerTest, OnePreparationClusteredTwiceGivesTheSameResult) {
  OfflineDiarizerConfig config;
  config.exposeChunkEmbeddings = true;
  OfflineDiarizerManager manager(config);
  manager.initialize(forgedModels());
  const auto prepared = manager.prepare(testsupport::toneAudio(12.0, bursts));
  EXPECT_EQ(prepared.segmentationChunkCount(), 6);  // windows from 0 to 10 s every 2 s
  EXPECT_GT(prepared.embeddingCount(), 0);
  // Clustering must only read the prepared data: if it changed or used up anything, the second run
  // would differ from the first.
  const auto first = manager.cluster(prepared);
  const auto second = manager.cluster(prepared);
  expectTurnsMatchBursts(first, turnTolerance);
  EXPECT_EQ(turnsBySpeaker(first), turnsBySpeaker(second));
  EXPECT_EQ(first.speakerDatabase, second.speakerDatabase);
  ASSERT_TRUE(first.chunkEmbeddings);
  EXPECT_EQ(first.chunkEmbeddings, second.chunkEmbeddings);
  // There is one public chunk embedding for each prepared embedding, none merged or dropped.
  EXPECT_EQ(first.chunkEmbeddings->size(), static_cast<std::size_t>(prepared.embeddingCount()));

  // A stop requested before either stage ends it with a cancellation, and nothing else changes.
  std::stop_source stopped;
  stopped.request_stop();
  EXPECT_THROW(manager.cluster(prepared, stopped.get_token()), platform::CancellationError);
  EXPECT_THROW(manager.prepare(testsupport::toneAudio(12.0, bursts), {}, stopped.get_token()),
               platform::CancellationError);
  // A cancelled run leaves neither the manager nor the prepared data in a state that alters the
  // next result.
  EXPECT_EQ(turnsBySpeaker(manager.cluster(prepared)), turnsBySpeaker(first));
  // During preparation: requested as the first chunk is reported.
  std::stop_source during;
  // The stop comes from inside the progress callback, so the work is already under way and has to
  // notice the token between its steps.
  EXPECT_THROW(manager.prepare(testsupport::toneAudio(12.0, bursts),
                               [&](std::int64_t, std::int64_t) { during.request_stop(); }, during.get_token()),
               platform::CancellationError);
}

TEST(OfflineDiarizerManagerTest, FailuresReachTheCaller) {
  OfflineDiarizerManager unprepared;
  PreparedDiarization nothing;
  try {
    // The empty preparation would be an error too, so this message shows that the models are
    // checked first.
    unprepared.cluster(nothing);
    // Reached only when nothing was thrown. The catch gives access to the text, and an exception
    // of another type escapes and fails the test.
    FAIL();
  } catch (const OfflineDiarizationError& error) {
    EXPECT_STREQ(error.what(), "Model not loaded: offline-diarizer");
  }

  OfflineDiarizerManager manager;
  manager.initialize(forgedModels());
  try {
    // With the models in place, the same empty preparation now fails for lack of embeddings.
    manager.cluster(nothing);
    FAIL();
  } catch (const OfflineDiarizationError& error) {
    EXPECT_STREQ(error.what(), "No speech detected in audio");
  }
  // An empty recording fails in segmentation; silence leaves no embedding for clustering.
  for (const double seconds : {0.0, 3.0}) {
    try {
      manager.process(std::vector<float>(static_cast<std::size_t>(seconds * 16000), 0.0F));
      FAIL() << seconds;
    } catch (const OfflineDiarizationError& error) {
      EXPECT_STREQ(error.what(), "No speech detected in audio");
    }
  }
  // A file that cannot be opened keeps the error type of the audio layer and is not turned into a
  // diarization error.
  EXPECT_THROW(manager.process(std::filesystem::path("/nonexistent/recording.wav")), AudioSourceError);

  OfflineDiarizerConfig invalid;
  invalid.clustering.threshold = 2.5;
  OfflineDiarizerManager badConfig(invalid);
  // Neither the constructor nor initialize() refuses the bad threshold; the error appears once a
  // recording is processed.
  badConfig.initialize(forgedModels());
  EXPECT_THROW(badConfig.process(testsupport::toneAudio(12.0, bursts)), OfflineDiarizationError);
}

TEST(OfflineDiarizerManagerTest, StreamedChunksGiveTheEmbeddingsOfTheFinishedSegmentation) {
  const auto models = forgedModels();
  const OfflineDiarizerConfig config;
  const auto audio = testsupport::toneAudio(12.0, bursts);
  const ArrayAudioSampleSource source(audio);
  // This call returns the finished segmentation and serves as the reference; further down the same
  // work is done chunk by chunk.
  const auto segmentation = OfflineSegmentationProcessor().process(source, *models.segmentationModel, config);
  const OfflineEmbeddingExtractor extractor(models.fbankModel, models.embeddingModel,
                                            PLDATransform(models.pldaRhoModel, models.pldaPsi), config);
  const auto whole = extractor.extractEmbeddings(audio, segmentation);
  ASSERT_FALSE(whole.empty());

  Channel<SegmentationChunk> stream;
  // Segmentation runs on its own thread while the extractor below reads from the channel on the
  // test's thread. The thread is declared after the channel and is therefore joined before the
  // channel is destroyed.
  std::jthread producer([&] {
    OfflineSegmentationProcessor().process(source, *models.segmentationModel, config, [&](const SegmentationChunk& chunk) {
      stream.yield(chunk);
      return SegmentationChunkContinuation::proceed;
    });
    // Ends the stream; without it the extractor could not tell that the last chunk has arrived and
    // would go on waiting.
    stream.finish();
  });
  const auto streamed = extractor.extractEmbeddings(source, stream);
  // The loop indexes both lists, so the sizes must agree first. Values are compared exactly: the
  // way chunks arrive must not change a single bit of the result.
  ASSERT_EQ(streamed.size(), whole.size());
  for (std::size_t i = 0; i < whole.size(); ++i) {
    EXPECT_EQ(streamed[i].chunkIndex, whole[i].chunkIndex);
    EXPECT_EQ(streamed[i].speakerIndex, whole[i].speakerIndex);
    EXPECT_EQ(streamed[i].embedding256, whole[i].embedding256);
    EXPECT_EQ(streamed[i].rho128, whole[i].rho128);
    EXPECT_EQ(streamed[i].startTime, whole[i].startTime);
    EXPECT_EQ(streamed[i].endTime, whole[i].endTime);
  }

  // An extractor can be built without the transform; the lack is reported only when embeddings are
  // requested.
  const OfflineEmbeddingExtractor withoutPlda(models.fbankModel, models.embeddingModel, std::nullopt, config);
  try {
    withoutPlda.extractEmbeddings(audio, segmentation);
    FAIL();
  } catch (const OfflineDiarizationError& error) {
    EXPECT_STREQ(error.what(), "Model not loaded: PLDA transform");
  }
}

// A source that notes, per reading thread, every copy and every release.
class ReadLedger final : public AudioSampleSource {
 public:
  // One entry for both kinds of call, so that their order within a thread is kept in a single
  // list.
  struct Event {
    bool release;
    std::int64_t offset, count;
  };
  explicit ReadLedger(std::vector<float> samples) : samples_(std::move(samples)) {}
  std::int64_t sampleCount() const override { return samples_.sampleCount(); }
  std::int64_t copySamples(float* destination, std::int64_t offset, std::int64_t count) const override {
    // Noted with the range asked for, which can be longer than what is copied near the end of the
    // recording.
    note({false, offset, count});
    return samples_.copySamples(destination, offset, count);
  }
  // The samples are kept and the release is only written down. A read that comes too late
  // therefore still succeeds and is found in the ledger instead of causing a crash.
  void releaseSamples(std::int64_t offset, std::int64_t count) const override { note({true, offset, count}); }
  // Returns a copy made under the lock, which the test can walk through without holding it.
  std::map<std::thread::id, std::vector<Event>> byThread() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  // The interface's read and release methods are const, so the log and its mutex are mutable. The
  // lock is needed because both workers write here.
  void note(Event event) const {
    std::lock_guard lock(mutex_);
    events_[std::this_thread::get_id()].push_back(event);
  }
  ArrayAudioSampleSource samples_;
  mutable std::mutex mutex_;
  mutable std::map<std::thread::id, std::vector<Event>> events_;
};

// Both workers hand back the samples they have passed, in order and all of them by the end, and
// neither hands back a sample it reads later; the result is that of a source that keeps them.
TEST(OfflineDiarizerManagerTest, EachPreparationWorkerHandsBackOnlyTheSamplesItHasPassed) {
  OfflineDiarizerConfig config;
  // Small batches make the workers go through several rounds on this 30 s recording, so samples
  // can be handed back along the way.
  config.segmentation.batchSize = 3;
  config.embedding.batchSize = 2;
  OfflineDiarizerManager manager(config);
  manager.initialize(forgedModels());
  const auto audio = testsupport::toneAudio(
      30.0, {{1.0, 5.0, 300.0}, {6.0, 10.0, 1200.0}, {13.0, 19.0, 300.0}, {21.0, 28.0, 1200.0}});
  const auto ledger = std::make_shared<const ReadLedger>(audio);
  const auto prepared = manager.prepare(ledger);
  const auto kept = manager.prepare(audio);
  // More than four embeddings mean at least three extraction batches of two, enough to see
  // releases between reads.
  ASSERT_GT(kept.embeddingCount(), 4);
  ASSERT_EQ(prepared.embeddingCount(), kept.embeddingCount());
  for (std::int64_t i = 0; i < kept.embeddingCount(); ++i) {
    EXPECT_EQ(prepared.timedEmbeddings[static_cast<std::size_t>(i)].rho128,
              kept.timedEmbeddings[static_cast<std::size_t>(i)].rho128);
  }

  const auto threads = ledger->byThread();
  ASSERT_EQ(threads.size(), 2u);  // segmentation and extraction, each on its own thread
  for (const auto& [thread, events] : threads) {
    // Everything before this position has been handed back. After a release of 32000 samples from
    // 0, the next release must start at 32000, and a read may start there too but not at 31999.
    std::int64_t releasedUpTo = 0;
    std::int64_t releases = 0;
    std::int64_t reads = 0;
    for (const auto& event : events) {
      if (event.release) {
        EXPECT_EQ(event.offset, releasedUpTo) << "releases follow each other";
        EXPECT_GE(event.count, 0);
        releasedUpTo = event.offset + event.count;
        ++releases;
      } else {
        EXPECT_GE(event.offset, releasedUpTo) << "a read of a sample already handed back";
        ++reads;
      }
    }
    // At least rather than exactly: a release may reach beyond the last sample.
    EXPECT_GE(releasedUpTo, ledger->sampleCount());
    // A single release at the very end would also satisfy the order checks, so more than one is
    // required.
    EXPECT_GT(releases, 1);
    EXPECT_GT(reads, 1);
  }
}

class OfflineDiarizerManagerHubTest : public ::testing::Test {
 protected:
  // Members are built in the order of their declaration: the hub must exist before its address
  // goes into the environment, and the directory before its path does. Moving the variables ahead
  // of them would read objects that are not yet constructed. The model set is published before a
  // test body starts.
  OfflineDiarizerManagerHubTest()
      : registry("REGISTRY_URL", hub.baseURL().c_str()), data("XDG_DATA_HOME", (home / "data").c_str()) {
    testsupport::publishOfflineDiarizerSet(hub, offlinetest::forgedSet());
  }

  std::filesystem::path cache() const { return home / "data" / "Vocastrand" / "Models" / "speaker-diarization"; }

  testsupport::FakeHub hub;
  testsupport::TempDir home;
  testsupport::ScopedEnv registry;
  testsupport::ScopedEnv data;
  testsupport::RecordingLog log;
};

TEST_F(OfflineDiarizerManagerHubTest, SpanRequestsPrepareAndPrewarmTheModelsOnceAndForcedReloadsFetchAgain) {
  OfflineDiarizerManager manager;
  const ArrayAudioSampleSource source(testsupport::toneAudio(12.0, bursts));
  // No initialize() or prepareModels() came before, so this request has to fetch and load the
  // models by itself.
  const auto embeddings = manager.embedSpans(source, {{1.0, 4.0}, {6.0, 9.0}});
  ASSERT_EQ(embeddings.size(), 2u);
  EXPECT_EQ(embeddings[0].size(), 256u);
  // The spans lie in different bursts, one at 300 Hz and one at 1200 Hz, so equal embeddings would
  // mean the spans were ignored.
  EXPECT_NE(embeddings[0], embeddings[1]);
  ASSERT_TRUE(manager.models());
  EXPECT_TRUE(log.mentions("OfflineDiarizer", "Offline diarizer models loaded from "));
  EXPECT_TRUE(log.mentions("OfflineDiarizer", "Segmentation model prewarmed in "));
  EXPECT_TRUE(log.mentions("OfflineDiarizer", "Embedding stack prewarmed in "));
  // The count so far is the baseline: it must stay the same while the loaded models are reused and
  // grow with the forced reload.
  const auto downloads = hub.requestsMentioning("FBank.mlmodelc/model.pt");

  EXPECT_EQ(manager.embedSpans(source, {{1.0, 4.0}}).front(), embeddings[0]);
  manager.prepareModels();
  EXPECT_TRUE(log.mentions("OfflineDiarizer", "Offline diarizer models already prepared; skipping load"));
  EXPECT_EQ(hub.requestsMentioning("FBank.mlmodelc/model.pt"), downloads);

  // The last argument forces the reload; without it the call returns early, as the one above did.
  manager.prepareModels(std::nullopt, std::nullopt, true);
  EXPECT_GT(hub.requestsMentioning("FBank.mlmodelc/model.pt"), downloads);
  EXPECT_TRUE(std::filesystem::exists(cache() / "plda-parameters.json"));
  // The models fetched again must also work, not just be present, so a whole recording goes
  // through them.
  const auto result = manager.process(testsupport::toneAudio(12.0, bursts));
  expectTurnsMatchBursts(result, turnTolerance);
}

}  // namespace
