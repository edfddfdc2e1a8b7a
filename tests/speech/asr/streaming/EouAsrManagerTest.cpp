// The end-of-utterance streaming recognizer over forged model sets scripted by tone levels: chunking
// per chunk size, transcripts, token times, raw pieces, the debounced end-of-utterance confirmation,
// the end-of-stream flush, the fused switch and the callbacks' order.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/audio/AudioFormat.hpp"
#include "platform/core/DomainError.hpp"
#include "speech/asr/ASRError.hpp"
#include "speech/asr/streaming/eou/StreamingEouAsrManager.hpp"
#include "tests/support/StreamingForge.hpp"
#include "tests/support/TempDir.hpp"

namespace {

namespace fs = std::filesystem;
using vocastrand::asr::ASRError;
using vocastrand::asr::ASRErrorKind;
using vocastrand::asr::streaming::StreamingChunkSize;
using vocastrand::asr::streaming::StreamingEouAsrManager;

constexpr int silent = -1;
// A block with this code makes the forged models choose the end-of-utterance token instead of a
// word.
constexpr int eouCode = 5;
// A block with this code offers the ten tokens t10 to t19 on one frame, which shows where the
// recognizer's limit of tokens a frame cuts in.
constexpr int tenCode = 6;



// Requests a stop when the recognizer logs that it confirmed an end of utterance: a stop that
// arrives while a chunk runs, at a known chunk.
class StopAtEndOfUtterance : public vocastrand::AppLogger::UnifiedLog {
 public:
  // Copies of a stop source share one stop state, so a request made through this copy is seen by
  // every token taken from the test's own source.
  explicit StopAtEndOfUtterance(std::stop_source source) : source_(std::move(source)) {}
  // Every record type is accepted, so the confirmation message reaches write whatever level it is
  // logged at.
  bool isEnabled(vocastrand::AppLogger::RecordType) const override { return true; }
  void write(vocastrand::AppLogger::RecordType, const std::string&, const std::string&,
             const std::string& message) override {
    // The match is on the start of the log text. If that wording changes, no stop is requested and
    // the test that expects a cancellation fails.
    if (message.rfind("EOU confirmed", 0) == 0) source_.request_stop();
  }

 private:
  std::stop_source source_;
};

// Both callbacks write into one list, so a test can check the order between partials and ends of
// utterance, not just the order within each kind.
struct Recorded {
  std::vector<std::string> events;  // "partial:<text>" and "eou:<text>" in order of arrival
};

class EouAsrManagerTest : public ::testing::Test {
 protected:
  // The three sets are forged once and shared by all tests of the suite. A test that needs a
  // changed set must copy it first, as the vocabulary test does.
  static void SetUpTestSuite() {
    dir_ = new testsupport::TempDir("eou");
    testsupport::writeEouModels(*dir_ / "160ms", 17, 2, 16, 2, true);
    testsupport::writeEouModels(*dir_ / "320ms", 64, 4, 9, 1, true);
    // The last argument is false here: this set has no fused model, and the tests of the fused
    // switch count on that.
    testsupport::writeEouModels(*dir_ / "1280ms", 129, 16, 16, 1, false);
  }
  static void TearDownTestSuite() { delete dir_; }

  // The switch has no default label, so a compiler can warn when a chunk size is added without a
  // folder. The 1280-ms case leaves the switch and uses the final return, which gives every path a
  // value.
  static fs::path folderOf(StreamingChunkSize size) {
    switch (size) {
      case StreamingChunkSize::ms160:
        return *dir_ / "160ms";
      case StreamingChunkSize::ms320:
        return *dir_ / "320ms";
      case StreamingChunkSize::ms1280:
        break;
    }
    return *dir_ / "1280ms";
  }

  // Builds a manager over the shared set for the size and, when a recorder is given, connects both
  // callbacks to it. The callbacks keep the raw pointer, so the recorder must outlive the manager;
  // the tests declare it first. The default debounce of 1280 ms is 16 steps of 80 ms.
  static std::unique_ptr<StreamingEouAsrManager> loaded(StreamingChunkSize size, Recorded* recorded = nullptr,
                                                        std::int64_t debounceMs = 1280) {
    auto manager = std::make_unique<StreamingEouAsrManager>(platform::ml::MLModelConfiguration{}, size, debounceMs);
    manager->loadModels(folderOf(size));
    if (recorded != nullptr) {
      manager->setPartialCallback([recorded](const std::string& text) { recorded->events.push_back("partial:" + text); });
      manager->setEouCallback([recorded](const std::string& text) { recorded->events.push_back("eou:" + text); });
    }
    return manager;
  }

  static testsupport::TempDir* dir_;
};

testsupport::TempDir* EouAsrManagerTest::dir_ = nullptr;

// Display names need no loaded models. The 320-ms size calls itself 630ms, so the shown name
// cannot be worked out from the enumerator.
TEST_F(EouAsrManagerTest, NamesAndChunkingFollowTheChunkSize) {
  EXPECT_EQ(StreamingEouAsrManager({}, StreamingChunkSize::ms160).displayName(), "Parakeet EOU 120M (160ms)");
  EXPECT_EQ(StreamingEouAsrManager({}, StreamingChunkSize::ms320).displayName(), "Parakeet EOU 120M (630ms)");
  EXPECT_EQ(StreamingEouAsrManager({}, StreamingChunkSize::ms1280).displayName(), "Parakeet EOU 120M (1280ms)");
  struct Case {
    StreamingChunkSize size;
    std::size_t samples;
    std::int64_t chunks;
    std::size_t left;
  };
  // The samples left over show the step between chunks. At 160 ms a chunk takes 2560 samples but
  // uses up 1280, so 5120 samples give chunks starting at 0, 1280 and 2560 and leave 1280. One
  // sample too few, 2559, starts none. At 320 ms the step is 5120, so 15360 samples give two
  // chunks and leave 5120. At 1280 ms two steps of 20480 use up everything.
  const std::vector<Case> cases = {
      {StreamingChunkSize::ms160, 2560, 1, 1280},
      {StreamingChunkSize::ms160, 2559, 0, 2559},
      {StreamingChunkSize::ms160, 5120, 3, 1280},
      {StreamingChunkSize::ms320, 15360, 2, 5120},
      {StreamingChunkSize::ms1280, 40960, 2, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.samples);
    auto manager = loaded(c.size);
    EXPECT_EQ(manager->process(testsupport::monoBuffer(std::vector<float>(c.samples, 0.0F))), "");
    EXPECT_EQ(manager->processedChunks(), c.chunks);
    EXPECT_EQ(manager->bufferedSamples(), c.left);
  }
}

TEST_F(EouAsrManagerTest, ScriptedAudioGivesItsTranscriptTimesAndPiecesOnEveryChunkSizeAndPath) {
  // 16 blocks are 20480 samples, exactly one 1280-ms chunk, so even the largest size decodes every
  // scripted token in process, before finish is called.
  const auto audio = testsupport::scriptedAudio(testsupport::blockCodes(16, {{0, 0}, {1, 1}, {3, 2}, {9, tenCode}}));
  const std::string text = "t1 t2 t3 t10 t11";
  for (const char* fused : {"1", "0"}) {
    // The variable is set before the managers of this pass are built and loaded, and holds until
    // the pass ends.
    testsupport::ScopedEnv env("VOCAS_EOU_FUSED", fused);
    for (const auto size : {StreamingChunkSize::ms160, StreamingChunkSize::ms320, StreamingChunkSize::ms1280}) {
      SCOPED_TRACE(std::string(fused) + " " + std::to_string(static_cast<int>(size)));
      Recorded recorded;
      auto manager = loaded(size, &recorded);
      // The 1280-ms folder has no fused model, so that size decodes by the separate models in both
      // passes and must still give the same results.
      EXPECT_EQ(manager->usesFusedDecoder(), std::string(fused) == "1" && size != StreamingChunkSize::ms1280);
      manager->process(testsupport::monoBuffer(audio));
      ASSERT_FALSE(recorded.events.empty());
      EXPECT_EQ(recorded.events.back(), "partial:" + text);
      EXPECT_EQ(manager->getPartialTranscript(), text);
      // Two tokens at most a frame: the ten-token block gives its first two.
      EXPECT_EQ(manager->getTokenTimestampsMs(), (std::vector<std::int64_t>{0, 80, 240, 720, 720}));
      // Raw pieces keep the word-start mark U+2581, which the transcript shows as a space between
      // words.
      EXPECT_EQ(manager->getRawTokenStrings(),
                (std::vector<std::string>{"\u2581t1", "\u2581t2", "\u2581t3", "\u2581t10", "\u2581t11"}));
      // finish returns the whole transcript and closes the utterance: token times and partial text
      // are empty afterwards.
      EXPECT_EQ(manager->finish(), text);
      EXPECT_TRUE(manager->getTokenTimestampsMs().empty());
      EXPECT_EQ(manager->getPartialTranscript(), "");
    }
  }
}

TEST_F(EouAsrManagerTest, EndOfUtteranceIsConfirmedAfterTheDebounceWithoutTokens) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::size_t, int>> codes;
    std::int64_t debounceMs;
    std::vector<std::int64_t> eouTimes;
  };
  // With a step of one block, chunk n ends at (n + 1) × 80 ms. In the third case the end is chosen
  // again in chunk 17 and 640 ms are 8 chunks, so it is confirmed in chunk 25 at 26 × 80 = 2080
  // ms. Without a debounce the choosing chunk confirms at once: chunk 10 gives 11 × 80 = 880 ms.
  // In the last case the choice in chunk 12 adds nothing, because the end from chunk 2 still
  // stands.
  const std::vector<Case> cases = {
      // Chosen in chunk 10, 16 token-free chunks later: confirmed in chunk 26 at 27 × 80 ms.
      {"debounced", {{0, 0}, {10, eouCode}}, 1280, {2160}},
      {"a token drops the pending end", {{0, 0}, {10, eouCode}, {15, 1}}, 1280, {}},
      {"chosen again after the token", {{0, 0}, {10, eouCode}, {15, 1}, {17, eouCode}}, 640, {2080}},
      {"no debounce", {{0, 0}, {10, eouCode}}, 0, {880}},
      {"confirmed once until reset", {{0, 0}, {2, eouCode}, {12, eouCode}}, 0, {240}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recorded recorded;
    auto manager = loaded(StreamingChunkSize::ms160, &recorded, c.debounceMs);
    // 28 blocks give 27 chunks, numbered 0 to 26, so the first case is confirmed in the very last
    // chunk. A shorter script would end before its debounce had run out.
    manager->process(testsupport::monoBuffer(testsupport::scriptedAudio(testsupport::blockCodes(28, c.codes))));
    EXPECT_EQ(manager->getEouTimestampsMs(), c.eouTimes);
    EXPECT_EQ(manager->eouDetected(), !c.eouTimes.empty());
    const auto eouEvents = std::count_if(recorded.events.begin(), recorded.events.end(),
                                         [](const std::string& e) { return e.rfind("eou:", 0) == 0; });
    // Each recorded time must have exactly one callback, and a dropped end must have none.
    EXPECT_EQ(static_cast<std::size_t>(eouEvents), c.eouTimes.size());
    if (!c.eouTimes.empty()) {
      // The partial of the token came first; the end of utterance carries the whole transcript.
      EXPECT_EQ(recorded.events.front(), "partial:t1");
      EXPECT_EQ(recorded.events.back(), "eou:" + manager->getPartialTranscript());
    }
    // A confirmed end holds until reset, which clears both the flag and the recorded times.
    manager->reset();
    EXPECT_FALSE(manager->eouDetected());
    EXPECT_TRUE(manager->getEouTimestampsMs().empty());
  }
}

TEST_F(EouAsrManagerTest, FinishDecodesEveryBufferedChunkThenThePaddedRest) {
  // Two and a half 1280-ms chunks appended without processing: every one of them is decoded.
  auto manager = loaded(StreamingChunkSize::ms1280);
  // 40 blocks are 51200 samples, two and a half chunks of 16 blocks. The tokens lie in blocks 0,
  // 20 and 36, one in each chunk, so a lost chunk would show as a lost word.
  manager->appendAudio(testsupport::monoBuffer(testsupport::scriptedAudio(testsupport::blockCodes(40, {{0, 0}, {20, 1}, {36, 2}}))));
  EXPECT_EQ(manager->finish(), "t1 t2 t3");
  EXPECT_EQ(manager->bufferedSamples(), 0U);
  // The padded last chunk counts as processed, and finish does not set the count back to zero.
  EXPECT_EQ(manager->processedChunks(), 3);
  // Overlapping 320-ms chunks: the blocks past the last complete chunk's shift are decoded too.
  auto overlapping = loaded(StreamingChunkSize::ms320);
  // Each chunk moves the buffer on by 5120 samples, four blocks, so blocks 9 and 12 belong to the
  // third and fourth steps. Both words appear once only if finish keeps stepping through the rest
  // without skipping or repeating blocks.
  overlapping->appendAudio(testsupport::monoBuffer(testsupport::scriptedAudio(testsupport::blockCodes(13, {{0, 0}, {9, 1}, {12, 2}}))));
  EXPECT_EQ(overlapping->finish(), "t1 t2 t3");
}

TEST_F(EouAsrManagerTest, UnknownIdsKeepAPlaceholderPieceAndAddNoText) {
  testsupport::TempDir copy("eou-vocab");
  // The vocabulary is changed in a copy, because the other tests load the shared set.
  fs::copy(folderOf(StreamingChunkSize::ms160), copy / "set", fs::copy_options::recursive);
  // Id 2 is left out. Code 1 emits that id, so its raw piece becomes the placeholder and the text
  // joins the words on either side of it. The file must be replaced before loadModels.
  copy.write("set/vocab.json", R"({"1": "▁one", "3": "▁three"})");
  StreamingEouAsrManager manager({}, StreamingChunkSize::ms160);
  manager.loadModels(copy / "set");
  manager.process(testsupport::monoBuffer(testsupport::scriptedAudio(testsupport::blockCodes(6, {{0, 0}, {1, 1}, {2, 2}}))));
  EXPECT_EQ(manager.getRawTokenStrings(), (std::vector<std::string>{"\u2581one", "<id:2>", "\u2581three"}));
  EXPECT_EQ(manager.getPartialTranscript(), "one three");
}

TEST_F(EouAsrManagerTest, TheFusedModelIsUsedOnlyWhenSwitchedOnExactlyAndPresent) {
  struct Case {
    const char* value;
    StreamingChunkSize size;
    bool fused;
  };
  // Only the exact value 1 switches the fused model on; other spellings and an unset variable
  // leave it off.
  const std::vector<Case> cases = {
      {"1", StreamingChunkSize::ms160, true},     {"true", StreamingChunkSize::ms160, false},
      {"01", StreamingChunkSize::ms160, false},   {nullptr, StreamingChunkSize::ms160, false},
      {"1", StreamingChunkSize::ms1280, false},  // no fused model in that folder
  };
  for (const auto& c : cases) {
    testsupport::ScopedEnv env("VOCAS_EOU_FUSED", c.value);
    // A null value stands for an unset variable. It is replaced in the failure message because a
    // null character pointer must not be streamed.
    EXPECT_EQ(loaded(c.size)->usesFusedDecoder(), c.fused) << (c.value ? c.value : "(unset)");
  }
}

// A stop seen before a chunk ends the run there: the chunks before it keep their tokens and deliver
// their callbacks, the rest stays buffered, and going on gives exactly what an unstopped stream gives.
TEST_F(EouAsrManagerTest, AStoppedRunEndsBeforeTheNextChunkAndTheStreamGoesOnUnchanged) {
  const auto audio = testsupport::scriptedAudio(testsupport::blockCodes(20, {{0, 0}, {2, eouCode}, {8, 1}}));
  Recorded plainEvents;
  // With a debounce of 0 the end is confirmed in the chunk that chooses it, chunk 2, which fixes
  // where the stop arrives. This unstopped manager gives the events and times to compare with.
  auto plain = loaded(StreamingChunkSize::ms160, &plainEvents, 0);
  plain->process(testsupport::monoBuffer(audio));

  Recorded recorded;
  auto manager = loaded(StreamingChunkSize::ms160, &recorded, 0);
  std::stop_source source;
  {
    const auto sink = std::make_shared<StopAtEndOfUtterance>(source);
    // The log sink is global to the process, so the earlier one is kept and put back. EXPECT_THROW
    // catches whatever is thrown, so the sink is restored even when the expectation fails.
    const auto previous = vocastrand::AppLogger::setUnifiedLog(sink);
    // The stop is requested in the middle of chunk 2. That chunk still completes and delivers its
    // callbacks, and the check before chunk 3 throws.
    EXPECT_THROW(manager->process(testsupport::monoBuffer(audio), source.get_token()), platform::CancellationError);
    vocastrand::AppLogger::setUnifiedLog(previous);
  }
  // The end of utterance was confirmed in chunk 2; chunk 3 did not start.
  EXPECT_EQ(recorded.events, (std::vector<std::string>{"partial:t1", "eou:t1"}));
  EXPECT_EQ(manager->processedChunks(), 3);
  // Three chunks used up one block each, so 17 of the 20 blocks wait for the next call.
  EXPECT_EQ(manager->bufferedSamples(), 17U * 1280U);
  // A stopped token stops the next call before its first chunk.
  EXPECT_THROW(manager->processBufferedAudio(source.get_token()), platform::CancellationError);
  // A stopped finish must not close the utterance: the transcript checked below is still there.
  EXPECT_THROW(manager->finish(source.get_token()), platform::CancellationError);
  EXPECT_EQ(manager->processedChunks(), 3);
  EXPECT_EQ(manager->getPartialTranscript(), "t1");

  // Called without a token, processing resumes at chunk 3. Equal event lists show that no callback
  // was lost or delivered twice.
  manager->processBufferedAudio();
  EXPECT_EQ(recorded.events, plainEvents.events);
  EXPECT_EQ(manager->processedChunks(), plain->processedChunks());
  EXPECT_EQ(manager->getTokenTimestampsMs(), plain->getTokenTimestampsMs());
  EXPECT_EQ(manager->getEouTimestampsMs(), (std::vector<std::int64_t>{240}));
  EXPECT_EQ(manager->finish(), plain->finish());
}

TEST_F(EouAsrManagerTest, ProcessingWithoutModelsFailsAndKeepsTheAudio) {
  StreamingEouAsrManager manager({}, StreamingChunkSize::ms160);
  manager.reset();  // nothing loaded: fine
  try {
    // 3000 samples are enough for a 160-ms chunk, so the models are needed. The audio is appended
    // before the failure and stays buffered.
    manager.process(testsupport::monoBuffer(std::vector<float>(3000, 0.0F)));
    ADD_FAILURE() << "processed without models";
  } catch (const ASRError& error) {
    EXPECT_EQ(error.kind(), ASRErrorKind::notInitialized);
  }
  EXPECT_EQ(manager.bufferedSamples(), 3000U);
  EXPECT_EQ(manager.getPartialTranscript(), "");
  auto loadedManager = loaded(StreamingChunkSize::ms160);
  loadedManager->cleanup();
  // Silence can be added without models: 0.2 s at 16 kHz is 3200 samples. That is more than one
  // chunk, so the next call tries to decode and fails. A negative duration is refused as an
  // argument.
  loadedManager->injectSilence(0.2);
  EXPECT_EQ(loadedManager->bufferedSamples(), 3200U);
  EXPECT_THROW(loadedManager->processBufferedAudio(), ASRError);
  EXPECT_THROW(loadedManager->injectSilence(-1.0), std::invalid_argument);
}

}  // namespace
