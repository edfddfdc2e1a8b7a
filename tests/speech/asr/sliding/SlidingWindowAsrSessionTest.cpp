// The sliding-window session on a fake model hub serving a forged Parakeet set (and a forged
// Parakeet Unified repository for engines): one model set for every source, one manager and one
// engine per source, and clean-up.
#include <gtest/gtest.h>

#include <atomic>

#include "platform/ml/MLModel.hpp"
#include "speech/asr/AsrModels.hpp"
#include "speech/asr/sliding/SlidingWindowAsrSession.hpp"
#include "tests/support/FakeHub.hpp"
#include "tests/support/PlantedWords.hpp"
#include "tests/support/RecordingLog.hpp"
#include "tests/support/TempDir.hpp"
#include "tests/support/UnifiedForge.hpp"

namespace {

using namespace vocastrand;
using namespace vocastrand::asr;
using namespace vocastrand::asr::sliding;
using streaming::StreamingModelVariant;

// The forged model set and the scripted clips in these tests are built with this same step.
// Changing it in one place only would leave the audio out of step with the levels the forged
// models were made for.
constexpr float levelStep = 0.002F;
constexpr const char* category = "SlidingWindowSession";

// Member order matters here: C++ initialises members in declaration order, so the hub and the home
// directory must stand before the two environment overrides that read their address and path.
// Destruction runs in reverse, so the overrides go away while the hub and directory still exist.
class SlidingWindowSessionTest : public ::testing::Test {
 protected:
  SlidingWindowSessionTest()
      : registry("REGISTRY_URL", hub.baseURL().c_str()), data("XDG_DATA_HOME", (home / "data").c_str()) {
    // Only the v3 set is put on the hub, so a session or manager that loads without naming a
    // version must ask for v3 or its download fails.
    hub.addFolder(repo(AsrModelVersion::v3).remotePath(), testsupport::plantedWordSetFolder(AsrModelVersion::v3, levelStep));
  }

  // Restricted to the session's own category. The manager logs under "SlidingWindowASR", so its
  // lines do not disturb the exact lists and the back() checks below.
  std::vector<std::string> messages() const { return log.messages(category); }

  testsupport::FakeHub hub;
  testsupport::TempDir home;
  testsupport::ScopedEnv registry;
  testsupport::ScopedEnv data;
  testsupport::RecordingLog log;
};

TEST_F(SlidingWindowSessionTest, TwoSourcesShareOneModelSetLoadedOnce) {
  SlidingWindowAsrSession session;
  EXPECT_FALSE(session.hasLoadedModels());
  // The counter is static and may already be above zero from earlier tests in the same process, so
  // the test compares differences rather than absolute counts.
  const std::uint64_t before = platform::ml::MLModel::loadCount();
  const auto microphone = session.createStream(AudioSource::microphone, SlidingWindowAsrConfig::defaultConfig());
  const std::uint64_t afterFirst = platform::ml::MLModel::loadCount();
  EXPECT_GE(afterFirst - before, 4U);  // preprocessor, encoder, decoder, joint
  const auto system = session.createStream(AudioSource::system, SlidingWindowAsrConfig::streaming());
  // Equality, not a lower bound: the second source must load nothing at all, even though its
  // configuration differs from the first one's.
  EXPECT_EQ(platform::ml::MLModel::loadCount(), afterFirst);
  EXPECT_NE(microphone, system);
  EXPECT_EQ(system->source(), AudioSource::system);
  EXPECT_EQ(session.getStream(AudioSource::microphone), microphone);
  EXPECT_EQ(session.activeStreams().size(), 2U);
  // The whole list is compared, so order counts too: loading is logged before the first stream is
  // created, and the second source adds a single line with no loading messages.
  EXPECT_EQ(messages(), (std::vector<std::string>{"Created new SlidingWindowAsrSession", "Loading ASR models for session...",
                                                  "ASR models loaded successfully",
                                                  "Creating new stream for source: microphone",
                                                  "Creating new stream for source: system"}));

  // Both managers transcribe; the same source again gives the same manager.
  const auto planted = testsupport::plantedWords(160000);
  const std::vector<float> audio =
      testsupport::tdtScriptedAudio(planted.blockCodes, 160000, levelStep);
  // The clip is 160000 samples, 10 s at 16 kHz, which is shorter than the default 11 s chunk. The
  // flush that follows makes the manager transcribe what it holds without waiting for more audio.
  microphone->appendSamplesAndProcess(audio);
  microphone->flushRemaining();
  EXPECT_FALSE(microphone->volatileTranscript().empty());
  SlidingWindowAsrConfig other = SlidingWindowAsrConfig::defaultConfig();
  // A valid but different configuration shows that an existing stream wins: the call returns the
  // first manager and does not build one with the 5 s chunk.
  other.chunkSeconds = 5.0;
  EXPECT_EQ(session.createStream(AudioSource::microphone, other), microphone);
  EXPECT_EQ(messages().back(), "Stream already exists for source: microphone. Returning existing stream.");
  session.loadModels();
  EXPECT_EQ(messages().back(), "Models already loaded, skipping initialization");
}

TEST_F(SlidingWindowSessionTest, AManagerThatCannotStartIsNotRegistered) {
  SlidingWindowAsrSession session;
  SlidingWindowAsrConfig tooLong = SlidingWindowAsrConfig::defaultConfig();
  // With 2 s of context on both sides this makes 2 + 11.5 + 2 = 15.5 s, over the 15 s the model
  // accepts, so the failure comes from the configuration and not from the models.
  tooLong.chunkSeconds = 11.5;
  EXPECT_THROW(session.createStream(AudioSource::microphone, tooLong), SlidingWindowAsrError);
  EXPECT_TRUE(session.hasLoadedModels());  // loaded before the manager refused to start
  EXPECT_TRUE(session.activeStreams().empty());
  EXPECT_FALSE(session.getStream(AudioSource::microphone));
  // A later call for the same source tries again.
  EXPECT_TRUE(session.createStream(AudioSource::microphone, SlidingWindowAsrConfig::defaultConfig()));

  // Removing a source without a stream logs nothing; the removed manager keeps running.
  const std::size_t logged = messages().size();
  session.removeStream(AudioSource::system);
  EXPECT_EQ(messages().size(), logged);
  // Taken before removal, because afterwards the session no longer hands this manager out. The
  // local pointer is what the rest of the test works through.
  const auto removed = session.getStream(AudioSource::microphone);
  session.removeStream(AudioSource::microphone);
  EXPECT_EQ(messages().back(), "Removed stream for source: microphone");
  EXPECT_TRUE(session.activeStreams().empty());
  // Subscribed before any audio goes in, so the update produced by the flush has a listener.
  auto updates = removed->transcriptionUpdates();
  removed->appendSamplesAndProcess(testsupport::tdtScriptedAudio({0, 0, 1}, 16000, levelStep));
  removed->flushRemaining();
  // An update still arrives after removeStream. This is the difference from cleanup, which ends
  // the update streams of its managers.
  EXPECT_TRUE(updates.next());
}

TEST_F(SlidingWindowSessionTest, ModelLoadingFailuresReachTheCallerAndRegisterNothing) {
  testsupport::FakeHub empty;
  // Overrides the fixture's REGISTRY_URL for the rest of this test. It is declared after the empty
  // hub so that it is destroyed first, and before the session so that loading sees the new
  // address.
  const testsupport::ScopedEnv elsewhere("REGISTRY_URL", empty.baseURL().c_str());
  SlidingWindowAsrSession session;
  EXPECT_ANY_THROW(session.createStream(AudioSource::microphone, SlidingWindowAsrConfig::defaultConfig()));
  EXPECT_FALSE(session.hasLoadedModels());
  EXPECT_TRUE(session.activeStreams().empty());
  // An engine whose models cannot be fetched is not registered either.
  EXPECT_ANY_THROW(session.createEngine(StreamingModelVariant::parakeetEou160ms, AudioSource::system));
  EXPECT_FALSE(session.getEngine(AudioSource::system));
  // The creation message is logged before the models are fetched, so it appears even though
  // createEngine throws.
  EXPECT_TRUE(log.mentions(category, "Creating Parakeet EOU"));
}

TEST_F(SlidingWindowSessionTest, AManagerDownloadsAndLoadsItsOwnSetWithProgress) {
  SlidingWindowAsrManager manager;
  // Atomic, so the count stays correct even if progress is reported from a download thread.
  std::atomic<int> reports{0};
  manager.loadModels(std::nullopt, [&](const models::DownloadProgress&) { ++reports; });
  EXPECT_GT(reports.load(), 0);
  EXPECT_TRUE(log.mentions("SlidingWindowASR", "Loading ASR models..."));
  EXPECT_TRUE(log.mentions("SlidingWindowASR", "SlidingWindowAsrManager loaded successfully"));
  // Used on its own, a manager is driven in this order: load the models, start streaming for a
  // source, append audio, then finish for the full text.
  manager.startStreaming(AudioSource::microphone);
  const auto planted = testsupport::plantedWords(160000);
  manager.appendSamplesAndProcess(testsupport::tdtScriptedAudio(planted.blockCodes, 160000, levelStep));
  // The planted vocabulary runs from w1 to w12 and repeats: three full rounds and w1 to w5 make 36
  // + 5 = 41 words, the token count checked below. A word lost or doubled where windows meet would
  // change this string.
  EXPECT_EQ(manager.finish(), "w1 w2 w3 w4 w5 w6 w7 w8 w9 w10 w11 w12 w1 w2 w3 w4 w5 w6 w7 w8 w9 w10 w11 w12 w1 w2 w3 w4 w5 w6 "
                              "w7 w8 w9 w10 w11 w12 w1 w2 w3 w4 w5");
  EXPECT_EQ(planted.tokens.size(), 41U);
}

TEST_F(SlidingWindowSessionTest, OneEnginePerSourceWhateverTheVariantAskedForLater) {
  // The Unified repository, as the catalogue lays it out, on the hub.
  testsupport::TempDir forged;
  testsupport::writeUnifiedModels(forged.path());
  const catalog::Repo unified = catalog::Repo::parakeetUnified;
  // A repository may keep its files in a subfolder. The prefix is then that folder with a slash,
  // otherwise empty, so the same concatenation works in both cases.
  const std::string prefix = unified.subPath() ? *unified.subPath() + "/" : "";
  for (const auto& entry : std::filesystem::recursive_directory_iterator(forged.path())) {
    if (!entry.is_regular_file()) continue;
    // generic_string() gives forward slashes on every platform, which the hub's file paths need.
    hub.addFile(unified.remotePath(), prefix + std::filesystem::relative(entry.path(), forged.path()).generic_string(),
                testsupport::readFile(entry.path()));
  }
  hub.addFile(unified.remotePath(), prefix + "metadata.json", "{}");

  SlidingWindowAsrSession session;
  const auto engine = session.createEngine(StreamingModelVariant::parakeetUnified640ms, AudioSource::system);
  ASSERT_TRUE(engine);
  EXPECT_EQ(engine->displayName(), streaming::StreamingModelVariants::displayName(StreamingModelVariant::parakeetUnified640ms));
  EXPECT_TRUE(log.mentions(category, "Creating " +
                                         std::string(streaming::StreamingModelVariants::displayName(
                                             StreamingModelVariant::parakeetUnified640ms)) +
                                         " engine for source: system"));
  // The source alone is the key. Asking for the 2080 ms variant returns the 640 ms engine already
  // registered, so changing variant requires removing the engine first.
  EXPECT_EQ(session.createEngine(StreamingModelVariant::parakeetUnified2080ms, AudioSource::system), engine);
  EXPECT_EQ(messages().back(), "Engine already exists for source: system. Returning existing engine.");
  EXPECT_EQ(session.getEngine(AudioSource::system), engine);
  EXPECT_FALSE(session.getEngine(AudioSource::microphone));
  EXPECT_FALSE(session.hasLoadedModels());  // engines load their own family's models
  session.cleanup();
  EXPECT_TRUE(log.mentions(category, "Reset engine for source: system"));
  EXPECT_FALSE(session.getEngine(AudioSource::system));
  // Removal unregisters only: the engine keeps working for whoever holds it.
  const auto again = session.createEngine(StreamingModelVariant::parakeetUnified640ms, AudioSource::microphone);
  session.removeEngine(AudioSource::microphone);
  EXPECT_EQ(messages().back(), "Removed engine for source: microphone");
  EXPECT_FALSE(session.getEngine(AudioSource::microphone));
  // No audio was given, so the final text is empty; the point is that finish() still works on an
  // engine the session has let go.
  EXPECT_EQ(again->finish(), "");
}

TEST_F(SlidingWindowSessionTest, CleanupCancelsEveryStreamAndEmptiesTheSession) {
  SlidingWindowAsrSession session;
  const auto microphone = session.createStream(AudioSource::microphone, SlidingWindowAsrConfig::defaultConfig());
  const auto system = session.createStream(AudioSource::system, SlidingWindowAsrConfig::defaultConfig());
  // Both subscriptions are taken before cleanup so that the test can watch them end.
  auto microphoneUpdates = microphone->transcriptionUpdates();
  auto systemUpdates = system->transcriptionUpdates();
  session.cleanup();
  EXPECT_TRUE(session.activeStreams().empty());
  EXPECT_FALSE(session.hasLoadedModels());
  // Cleanup also has to cope with a session that never created an engine, as here.
  EXPECT_FALSE(session.getEngine(AudioSource::microphone));
  EXPECT_FALSE(session.getEngine(AudioSource::system));
  // Every former manager's update stream has ended.
  EXPECT_FALSE(microphoneUpdates.next());
  EXPECT_FALSE(systemUpdates.next());
  EXPECT_TRUE(log.mentions(category, "Cancelled stream for source: microphone"));
  EXPECT_TRUE(log.mentions(category, "Cancelled stream for source: system"));
  EXPECT_EQ(messages().back(), "SlidingWindowAsrSession cleanup complete");
  // The next stream loads the models again.
  (void)session.createStream(AudioSource::microphone, SlidingWindowAsrConfig::defaultConfig());
  // Cleanup dropped the shared models but left the session usable: the call above had to load them
  // again before it could create the stream.
  EXPECT_TRUE(session.hasLoadedModels());
}

}  // namespace
