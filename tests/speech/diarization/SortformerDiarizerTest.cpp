// The streaming Sortformer diarizer over forged tone-driven models: the incremental mel front
// end, chunk timing, speakers on the timeline, failures part way, whole recordings and enrolment.
#include "speech/diarization/SortformerDiarizer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

#include "platform/core/DomainError.hpp"
#include "platform/ml/MLError.hpp"
#include "speech/foundation/AudioConverter.hpp"
#include "speech/diarization/SortformerError.hpp"
#include "speech/diarization/SortformerFeatureLoader.hpp"
#include "speech/diarization/SortformerMelStream.hpp"
#include "tests/speech/diarization/SortformerTestSupport.hpp"
#include "tests/support/RecordingLog.hpp"
#include "tests/support/Thrown.hpp"

namespace {

using namespace vocastrand::diarization;
using platform::ml::MLComputeUnits;
using sortformertest::speakersAudio;
using testsupport::thrownBy;

// The log category under which the expected messages are looked up; it has to equal the one the
// diarizer logs with.
constexpr const char* category = "SortformerDiarizerPipeline";

// Returns a diarizer that is ready to run: initialize() has to come before any audio is processed.
// In these tests each set of forge options has its own key, and "out" always stands for the
// default options.
std::shared_ptr<SortformerDiarizer> diarizerWith(const std::string& key, const testsupport::SortformerForgeOptions& options = {},
                                                 DiarizerTimelineConfig timelineConfig =
                                                     DiarizerTimelineConfig::sortformerDefault) {
  auto diarizer = std::make_shared<SortformerDiarizer>(SortformerConfig::defaultConfig(), timelineConfig);
  diarizer->initialize(sortformertest::forgedModel(key, options), MLComputeUnits::cpuOnly);
  return diarizer;
}

// Positions are timeline frames of 0.08 s with an exclusive end, so speech from 0 to 4 s is the
// span 0 to 50.
struct Span {
  std::int64_t slot;
  std::int64_t start;
  std::int64_t end;
};

// The finalized segments of every speaker, by slot.
std::vector<Span> finalizedSpans(const DiarizerTimeline& timeline) {
  std::vector<Span> spans;
  for (const auto& [slot, speaker] : timeline.speakers()) {
    for (const auto& s : speaker->finalizedSegments()) spans.push_back({slot, s.startFrame, s.endFrame});
  }
  return spans;
}

// Compares by position, so `expected` must be sorted by slot and then by start. The slot has to
// match exactly, while each edge may be one frame off, because speech edges fall between frames:
// 15.0 s is frame 187.5. The size check comes first and leaves the helper before an index could
// run out of range.
void expectSpansNear(const std::vector<Span>& actual, const std::vector<Span>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i) {
    EXPECT_EQ(actual[i].slot, expected[i].slot) << i;
    EXPECT_NEAR(static_cast<double>(actual[i].start), static_cast<double>(expected[i].start), 1.0) << i;
    EXPECT_NEAR(static_cast<double>(actual[i].end), static_cast<double>(expected[i].end), 1.0) << i;
  }
}

TEST(SortformerDiarizerTest, StreamingMelEqualsTheWholeSignalCentreMel) {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> noise(-0.05F, 0.05F);
  // The lengths surround the half window of 200 samples that the first centred frame needs: none,
  // fewer, one short, exactly enough, and then several frames. 20837 is no multiple of the
  // 160-sample step, so a partial step is left for the flush.
  for (std::size_t count : {0u, 150u, 199u, 200u, 1000u, 20837u}) {
    SCOPED_TRACE(count);
    std::vector<float> audio(count);
    for (std::size_t i = 0; i < count; ++i) audio[i] = 0.3F * std::sin(0.07F * static_cast<float>(i)) + noise(random);
    auto whole = sortformerMelSpectrogram()->computeFlatTransposed(audio, 0.0F);

    SortformerMelStream stream(400, 160);
    std::vector<float> features;
    std::size_t at = 0;
    // Pieces of 1 to 700 samples are both shorter and longer than the 400-sample window, so frames
    // get assembled across several appends as well as several at a time. The fixed seed makes a
    // failure repeatable.
    std::uniform_int_distribution<std::size_t> piece(1, 700);
    while (at < count) {
      const std::size_t n = std::min(piece(random), count - at);
      stream.append(std::span<const float>(audio.data() + at, n), features);
      at += n;
    }
    // The last frames reach past the end of the audio, so they can only be made once the stream
    // knows that nothing more will come.
    stream.flush(features);
    // Empty input is a case of its own: the formula would give 112 / 160 + 1 = 1 frame where none
    // is wanted. For 1000 samples it gives 1112 / 160 + 1 = 7.
    const auto frames = count == 0 ? 0 : static_cast<std::int64_t>((count + 112) / 160 + 1);
    ASSERT_EQ(static_cast<std::int64_t>(features.size()), frames * 128);
    EXPECT_EQ(whole.melLength, frames);
    double worst = 0;
    for (std::size_t i = 0; i < features.size(); ++i) worst = std::max(worst, std::fabs(double(features[i]) - whole.mel[i]));
    EXPECT_LT(worst, 1e-3);
    // Nothing is taken after the flush.
    stream.append(audio, features);
    EXPECT_EQ(static_cast<std::int64_t>(features.size()), frames * 128);
  }
}

// The first chunk needs 104 mel frames. Frame 103 is centred on sample 103 * 160 = 16480 and its
// window reaches 200 samples further, to 16680. One sample fewer must leave everything buffered
// and untouched.
TEST(SortformerDiarizerTest, FirstChunkNeeds16680Samples) {
  const auto diarizer = diarizerWith("out");
  const auto audio = speakersAudio(1.2, {{0, 0.0, 1.2}});
  diarizer->addAudio(std::span<const float>(audio.data(), 16679));
  EXPECT_FALSE(diarizer->process());
  EXPECT_EQ(diarizer->numFramesProcessed(), 0);
  const auto update = diarizer->process(std::span<const float>(audio.data() + 16679, 1), std::nullopt);
  ASSERT_TRUE(update);
  // Of the 13 frames returned, the 6 of the core are final and the 7 of the right context are
  // tentative, since the next chunk predicts them again. Only the final ones advance
  // numFramesProcessed.
  EXPECT_EQ(update->chunkResult.finalizedFrameCount, 6);
  EXPECT_EQ(update->chunkResult.tentativeFrameCount, 7);
  EXPECT_EQ(update->chunkResult.startFrame, 0);
  EXPECT_EQ(diarizer->numFramesProcessed(), 6);
  EXPECT_EQ(diarizer->timeline()->numTentativeFrames(), 7);
  EXPECT_GT(diarizer->timeline()->probability(0, 3), 0.99F);
  EXPECT_LT(diarizer->timeline()->probability(1, 3), 0.01F);
  // The expected value widens the float 0.08F before dividing, as an exact comparison with 12.5
  // would fail on the rounding of that float.
  EXPECT_EQ(diarizer->modelFrameHz(), 1.0 / static_cast<double>(0.08F));
}

// How the audio is cut into calls must not influence the result, so the comparison is exact. Chunk
// n needs 7680 * n + 9000 samples, so 6 s give 11 chunks or 66 frames. That is more than the
// FIFO's 40, which makes the speaker cache part of the comparison.
TEST(SortformerDiarizerTest, PiecesAndOneWholeGiveTheSamePredictions) {
  const auto audio = speakersAudio(6.0, {{0, 0.2, 2.0}, {1, 2.5, 4.0}, {3, 4.2, 6.0}});
  const auto whole = diarizerWith("out");
  whole->addAudio(audio);
  whole->process();
  const auto pieces = diarizerWith("out");
  std::mt19937 random(3);
  std::uniform_int_distribution<std::size_t> piece(1, 9000);
  for (std::size_t at = 0; at < audio.size();) {
    // Up to 9000 samples a call, against 7680 for each further chunk: some calls complete no chunk
    // and only buffer.
    const std::size_t n = std::min(piece(random), audio.size() - at);
    pieces->process(std::span<const float>(audio.data() + at, n), 16000.0);
    at += n;
  }
  EXPECT_EQ(pieces->numFramesProcessed(), whole->numFramesProcessed());
  EXPECT_EQ(pieces->timeline()->finalizedPredictions(), whole->timeline()->finalizedPredictions());
  EXPECT_EQ(pieces->timeline()->tentativePredictions(), whole->timeline()->tentativePredictions());
  EXPECT_EQ(pieces->state().spkcache, whole->state().spkcache);
}

TEST(SortformerDiarizerTest, SpeakersLandInTheirSlotsAndTheSessionFinalizes) {
  // A two-slot timeline configuration still gets the model's four slots.
  const auto diarizer = diarizerWith("out", {}, DiarizerTimelineConfig::defaultConfig(2, 0.08F));
  EXPECT_EQ(diarizer->timeline()->speakerCapacity(), 4);
  const auto audio = speakersAudio(20.0, {{0, 0.0, 4.0}, {2, 6.0, 10.0}, {0, 12.0, 14.0}, {1, 15.0, 19.0}});
  diarizer->process(audio, std::nullopt);
  // Turns the tentative tail into final frames and closes the session. The update it returns
  // therefore has no tentative segments, and a second call has nothing left to return.
  const auto last = diarizer->finalizeSession();
  ASSERT_TRUE(last);
  EXPECT_TRUE(last->tentativeSegments.empty());
  const auto timeline = diarizer->timeline();
  EXPECT_EQ(timeline->numTentativeFrames(), 0);
  EXPECT_EQ(diarizer->numFramesProcessed(), timeline->numFinalizedFrames());
  // 20 s give 40 full chunks, 240 frames. The cache and the FIFO hold 188 + 40 = 228 together, so
  // the cache must have been compressed on the way without shifting the timeline.
  EXPECT_GE(timeline->numFinalizedFrames(), 240);  // the cache and FIFO moved and compressed meanwhile
  // Seconds divided by 0.08: slot 0 speaks from 0 to 4 s and from 12 to 14 s, giving 0 to 50 and
  // 150 to 175. The list is ordered by slot, not by time.
  expectSpansNear(finalizedSpans(*timeline), {{0, 0, 50}, {0, 150, 175}, {1, 188, 238}, {2, 75, 125}});
  EXPECT_FALSE(diarizer->finalizeSession());
  // Audio after the end is refused with the family's error, also after a reset and a new end.
  const auto refused = [&] {
    // Both ways of handing over audio have to refuse it, the one that only buffers and the one
    // that also processes.
    for (const auto& call : std::vector<std::function<void()>>{[&] { diarizer->addAudio(audio); },
                                                             [&] { diarizer->process(audio, std::nullopt); }}) {
      const auto error = thrownBy<SortformerError>(call);
      ASSERT_TRUE(error);
      EXPECT_EQ(error->kind(), SortformerErrorKind::invalidState);
      EXPECT_EQ(error->message(), audioAfterFinalizeSessionText);
    }
  };
  refused();
  // The refused calls must not have added frames or moved the position.
  EXPECT_EQ(timeline->numFinalizedFrames(), diarizer->numFramesProcessed());
  diarizer->reset();
  EXPECT_EQ(diarizer->timeline()->numFrames(), 0);
  EXPECT_TRUE(diarizer->timeline()->speakers().empty());
  diarizer->finalizeSession();
  refused();
}

TEST(SortformerDiarizerTest, FailurePartWayKeepsTheChunksAlreadyRun) {
  testsupport::SortformerForgeOptions options;
  // The FIFO grows by the 6 core frames of each chunk, so it holds 0, 6 and 12 frames when the
  // first, second and third chunk start. The 4 s of audio would be enough for 7 chunks, so only
  // the failure stops the run at 12 frames.
  options.failAtFifoLength = 12;  // the third chunk fails
  const auto diarizer = diarizerWith("fails-third", options);
  const auto audio = speakersAudio(4.0, {{1, 0.0, 4.0}});
  diarizer->addAudio(audio);
  EXPECT_THROW(diarizer->process(), platform::ml::MLModelError);
  // The two chunks that ran are on the timeline, at their own frames.
  EXPECT_EQ(diarizer->timeline()->numFinalizedFrames(), 12);
  EXPECT_EQ(diarizer->numFramesProcessed(), 12);
  // Frame 11 is the last one of the second chunk; a high value shows that its predictions were
  // stored before the exception left process().
  EXPECT_GT(diarizer->timeline()->probability(1, 11), 0.99F);
  EXPECT_EQ(diarizer->state().fifoLength, 12);
  // The failed chunk is tried again (and fails again) without moving anything.
  EXPECT_THROW(diarizer->process(), platform::ml::MLModelError);
  EXPECT_EQ(diarizer->timeline()->numFinalizedFrames(), 12);
  // State and timeline advance together, only after a chunk has succeeded. Otherwise a retry would
  // put later frames at the wrong time.
  EXPECT_EQ(diarizer->state().fifoLength, 12);
}

TEST(SortformerDiarizerTest, NothingRunsWithoutModels) {
  SortformerDiarizer diarizer;
  EXPECT_FALSE(diarizer.isAvailable());
  const auto audio = speakersAudio(2.0, {{0, 0.0, 2.0}});
  const auto error = thrownBy<SortformerError>([&] { diarizer.process(audio, std::nullopt); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), SortformerErrorKind::notInitialized);
  // Each entry point checks for the models itself, so none of them may rely on process() having
  // been called before.
  EXPECT_THROW(diarizer.finalizeSession(), SortformerError);
  EXPECT_THROW(diarizer.processComplete(audio), SortformerError);
  EXPECT_THROW(diarizer.enrollSpeaker(audio), SortformerError);
  // The check for empty audio comes before the check for models, so this call returns nothing
  // where the one above throws.
  EXPECT_FALSE(diarizer.enrollSpeaker(std::vector<float>{}));  // empty: a warning, no error
}

TEST(SortformerDiarizerTest, MismatchedModelGeometryIsLoggedAndUsed) {
  // Has to exist before the diarizer is built, because the warning is logged during initialize().
  testsupport::RecordingLog log;
  testsupport::SortformerForgeOptions options;
  // The model's own metadata, stored as strings. Only the FIFO differs from the default
  // configuration, 188 against 40, and that alone triggers the warning. Loading still succeeds.
  options.creatorDefined = {{"chunk_len", "6"}, {"chunk_left_context", "1"}, {"chunk_right_context", "7"},
                            {"fifo_len", "188"}, {"spkcache_len", "188"}};
  const auto diarizer = diarizerWith("mismatch", options);
  EXPECT_TRUE(diarizer->isAvailable());
  EXPECT_TRUE(log.mentions(category,
                           "Sortformer config mismatch — diarizer config does not match the loaded model. This "
                           "produces incorrect and much slower diarization (issue #726). diarizer(chunkLen=6, "
                           "leftCtx=1, rightCtx=7, fifoLen=40, spkcacheLen=188) vs model(chunkLen=6, leftCtx=1, "
                           "rightCtx=7, fifoLen=188, spkcacheLen=188). Construct SortformerDiarizer with the "
                           "SortformerConfig matching the model variant."));
}

// The streamed and the whole-recording path must agree, here even with two differently forged
// models. One uses float16 embeddings, so predictions are compared within 1e-3 and not exactly as
// between two streamed runs.
TEST(SortformerDiarizerTest, WholeRecordingMatchesTheStream) {
  const auto audio = speakersAudio(12.0, {{0, 0.0, 3.0}, {3, 4.0, 8.0}, {1, 9.0, 11.5}});
  const auto streamed = diarizerWith("plain", [] {
    testsupport::SortformerForgeOptions options;
    options.outSuffix = false;
    return options;
  }());
  streamed->process(audio, std::nullopt);
  streamed->finalizeSession();
  const auto whole = diarizerWith("half", [] {
    testsupport::SortformerForgeOptions options;
    options.float16Embeddings = true;
    return options;
  }());
  std::vector<std::array<std::int64_t, 3>> progress;
  // The arguments after the audio are the sample rate, whether to keep enrolled speakers (absent
  // lets the diarizer decide), whether to finalize, and the progress callback.
  const auto timeline = whole->processComplete(audio, std::nullopt, std::nullopt, true,
                                               [&](std::int64_t done, std::int64_t total, std::int64_t chunks) {
                                                 progress.push_back({done, total, chunks});
                                               });
  EXPECT_EQ(timeline, whole->timeline());
  EXPECT_EQ(timeline->numTentativeFrames(), 0);
  const auto a = streamed->timeline()->finalizedPredictions();
  const auto b = timeline->finalizedPredictions();
  ASSERT_EQ(a.size(), b.size());
  double worst = 0;
  for (std::size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::fabs(double(a[i]) - b[i]));
  EXPECT_LT(worst, 1e-3);
  // Edges in frames: 3.0 s is 37.5, 9.0 s is 112.5 and 11.5 s is 143.75, so the one-frame
  // tolerance is needed whichever way they are rounded.
  expectSpansNear(finalizedSpans(*timeline), {{0, 0, 38}, {1, 112, 144}, {3, 50, 100}});
  ASSERT_FALSE(progress.empty());
  for (std::size_t i = 0; i < progress.size(); ++i) {
    // The callback comes once per chunk with a count starting at 1. Its first two values are
    // samples done and samples in total, and the first never exceeds the second.
    EXPECT_EQ(progress[i][2], static_cast<std::int64_t>(i + 1));
    EXPECT_EQ(progress[i][1], static_cast<std::int64_t>(audio.size()));
    EXPECT_LE(progress[i][0], progress[i][1]);
  }
  EXPECT_EQ(whole->numFramesProcessed(), timeline->numFinalizedFrames());

  // Without finalizing, the last chunk's right context stays tentative.
  whole->processComplete(audio, std::nullopt, false, false);
  EXPECT_EQ(whole->timeline()->numTentativeFrames(), 7);
  // Too short for one chunk: an empty timeline.
  whole->processComplete(std::span<const float>(audio.data(), 16000));
  // 16000 samples make 16112 / 160 + 1 = 101 mel frames, fewer than the 104 of a first chunk. The
  // result of the previous recording has to disappear all the same.
  EXPECT_EQ(whole->timeline()->numFrames(), 0);
  EXPECT_EQ(whole->numFramesProcessed(), 0);
}

TEST(SortformerDiarizerTest, EnrolmentNamesTheSlotTheVoiceLandsIn) {
  testsupport::RecordingLog log;
  const auto diarizer = diarizerWith("out");
  // Too short: the minimum is one core plus its right context.
  EXPECT_FALSE(diarizer->enrollSpeaker(speakersAudio(1.0, {{0, 0.0, 1.0}}), std::nullopt, "A"));
  // The limit follows from the configuration: (6 + 7) * 0.08 = 1.04 s. The refusal comes before
  // any chunk runs, so the streaming state stays empty.
  EXPECT_TRUE(log.mentions(category, "Failed to enroll speaker named 'A': not enough audio was provided. Please "
                                     "provide at least 1.04 seconds of speech."));
  EXPECT_EQ(diarizer->state().fifoLength, 0);

  const auto a = diarizer->enrollSpeaker(speakersAudio(1.5, {{0, 0.0, 1.5}}), std::nullopt, "A");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->index(), 0);
  EXPECT_EQ(a->name(), "A");
  // Enrolment keeps what the model has learnt about the voice, in the FIFO, but drops the segments
  // and frames it produced. Real audio therefore still starts at frame 0.
  EXPECT_FALSE(a->hasSegments());
  const auto fifoAfterA = diarizer->state().fifoLength;
  EXPECT_GT(fifoAfterA, 0);
  EXPECT_EQ(diarizer->numFramesProcessed(), 0);

  // Another voice in the same slot: refused unless overwriting is allowed.
  EXPECT_FALSE(diarizer->enrollSpeaker(speakersAudio(1.5, {{0, 0.0, 1.5}}), std::nullopt, "B"));
  EXPECT_TRUE(log.mentions(category, "Failed to enroll speaker named 'B': diarizer matched existing speaker 'A' at "
                                     "index 0 and overwritingAssignedSpeakerName=false"));
  // A refused enrolment must leave the earlier name in place.
  EXPECT_EQ(diarizer->timeline()->speakers().at(0)->name(), "A");
  const auto b = diarizer->enrollSpeaker(speakersAudio(1.5, {{0, 0.0, 1.5}}), std::nullopt, "B", true);
  ASSERT_TRUE(b);
  // Overwriting renames the existing speaker object and does not replace it, so handles a caller
  // already holds see the new name.
  EXPECT_EQ(b, a);
  EXPECT_EQ(a->name(), "B");
  const auto c = diarizer->enrollSpeaker(speakersAudio(1.5, {{2, 0.0, 1.5}}), std::nullopt, "C");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->index(), 2);
  // Slots 0 and 2 only: the refused attempts added no speaker.
  EXPECT_EQ(diarizer->timeline()->speakers().size(), 2u);
  // Silence: no speech.
  EXPECT_FALSE(diarizer->enrollSpeaker(std::vector<float>(24000, 0.0F), std::nullopt, "D"));
  EXPECT_TRUE(log.mentions(category, "Failed to enroll speaker named 'D' because no speech detected"));

  // A whole recording right afterwards keeps the enrolled speakers and fills their slots.
  const auto timeline = diarizer->processComplete(speakersAudio(8.0, {{2, 0.0, 3.0}, {0, 4.0, 7.0}}));
  const auto speakers = timeline->speakers();
  ASSERT_TRUE(speakers.contains(0) && speakers.contains(2));
  // No audio was streamed since the enrolment, so the absent choice keeps the enrolled speakers,
  // and as the same objects, not copies.
  EXPECT_EQ(speakers.at(0), a);
  EXPECT_EQ(speakers.at(2)->name(), "C");
  EXPECT_TRUE(a->hasSegments());
  // After streamed audio, an absent choice starts fresh and drops them.
  diarizer->process(speakersAudio(2.0, {{1, 0.0, 2.0}}), std::nullopt);
  diarizer->processComplete(speakersAudio(3.0, {{1, 0.0, 3.0}}));
  EXPECT_FALSE(diarizer->timeline()->speakers().contains(0));
}

TEST(SortformerDiarizerTest, FailedEnrolmentLeavesNoTrace) {
  testsupport::SortformerForgeOptions options;
  // The streamed chunk leaves 6 frames in the FIFO, and the enrolment's chunks then start at 6, 12
  // and 18. Two of them succeed before the failure, so there are real changes to undo.
  options.failAtFifoLength = 18;  // six streamed frames, then the enrolment's third chunk fails
  const auto diarizer = diarizerWith("fails-enrolment", options);
  diarizer->process(speakersAudio(1.1, {{1, 0.0, 1.1}}), std::nullopt);
  // Added before the snapshots, so the rollback also has to preserve a speaker that has a name but
  // no speech.
  const auto named = diarizer->timeline()->upsertSpeaker("Kept", 3);
  // Both are taken as values. The timeline object is shared with the diarizer, so without a
  // snapshot the later checks would compare it with itself.
  const auto stateBefore = diarizer->state();
  const auto timelineBefore = diarizer->timeline()->takeSnapshot();
  ASSERT_EQ(stateBefore.fifoLength, 6);

  EXPECT_THROW(diarizer->enrollSpeaker(speakersAudio(3.0, {{0, 0.0, 3.0}}), std::nullopt, "X"),
               platform::ml::MLModelError);
  const auto stateAfter = diarizer->state();
  EXPECT_EQ(stateAfter.fifoLength, 6);
  EXPECT_EQ(stateAfter.fifo, stateBefore.fifo);
  EXPECT_EQ(stateAfter.spkcacheLength, stateBefore.spkcacheLength);
  EXPECT_EQ(diarizer->numFramesProcessed(), 6);
  const auto timeline = diarizer->timeline();
  EXPECT_EQ(timeline->numFinalizedFrames(), timelineBefore.numFinalizedFrames);
  EXPECT_EQ(timeline->tentativePredictions(), timelineBefore.tentativePredictions);
  const auto speakers = timeline->speakers();
  EXPECT_EQ(speakers.size(), timelineBefore.speakers.size());
  // Compares pointers: the rollback must bring back the same speaker object, or the caller's
  // `named` would no longer belong to the timeline.
  EXPECT_EQ(speakers.at(3), named);
  EXPECT_EQ(named->name(), "Kept");
  // The streamed voice in slot 1 was still an open, tentative segment, and the rollback has to
  // restore that too.
  EXPECT_EQ(speakers.at(1)->tentativeSegmentCount(), 1);
}

}  // namespace

namespace {

TEST(SortformerDiarizerTest, StreamEdgesRatesFilesCancellationAndCleanup) {
  const auto diarizer = diarizerWith("out");
  // Less than one chunk: finalizing has no tentative frames to turn final.
  diarizer->addAudio(speakersAudio(0.5, {{0, 0.0, 0.5}}));
  EXPECT_FALSE(diarizer->finalizeSession());
  EXPECT_EQ(diarizer->timeline()->numFrames(), 0);
  diarizer->reset();

  // Audio at 8 kHz is resampled first; an empty array at another rate adds nothing.
  diarizer->addAudio(std::vector<float>{}, 8000.0);
  const auto halfRate = speakersAudio(1.2, {{0, 0.0, 1.2}});  // 1 kHz: below the 8-kHz Nyquist
  std::vector<float> at8k;
  // Taking every second sample halves the rate without a filter, which is fine only because the
  // tone lies far below 4 kHz. The resulting 9600 samples become about 19200 at 16 kHz, enough for
  // one chunk.
  for (std::size_t i = 0; i < halfRate.size(); i += 2) at8k.push_back(halfRate[i]);
  const auto update = diarizer->process(at8k, 8000.0);
  ASSERT_TRUE(update);
  EXPECT_EQ(update->chunkResult.finalizedFrameCount, 6);
  // The bound is looser than the 0.99 used for audio that arrives at 16 kHz, as this signal went
  // through the resampler.
  EXPECT_GT(diarizer->timeline()->probability(0, 2), 0.9F);
  // The tail: the last chunk's tentative frames become final.
  const auto last = diarizer->finalizeSession();
  ASSERT_TRUE(last);
  EXPECT_EQ(diarizer->timeline()->numTentativeFrames(), 0);
  EXPECT_EQ(diarizer->timeline()->numFinalizedFrames(), diarizer->numFramesProcessed());
  // At least the 6 frames already final plus the 7 that were tentative.
  EXPECT_GE(diarizer->numFramesProcessed(), 13);

  // A requested stop ends processing before the next chunk.
  diarizer->reset();
  std::stop_source stop;
  // Requested before the call, so not even the first chunk may run. The samples are buffered
  // before the stop is noticed, which is why the later process() without arguments finds a full
  // chunk.
  stop.request_stop();
  EXPECT_THROW(diarizer->process(speakersAudio(2.0, {{0, 0.0, 2.0}}), std::nullopt, stop.get_token()),
               platform::CancellationError);
  EXPECT_EQ(diarizer->numFramesProcessed(), 0);
  EXPECT_TRUE(diarizer->process());  // the buffered audio is still there

  // A whole file, read as mono at 16 kHz.
  testsupport::TempDir dir;
  const auto bytes = vocastrand::AudioWAV::data(speakersAudio(3.0, {{1, 0.0, 3.0}}), 16000.0, false);
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before processComplete reads it.
  std::ofstream(dir / "one.wav", std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  const auto timeline = diarizer->processComplete(dir / "one.wav");
  ASSERT_TRUE(timeline->speakers().contains(1));
  // The process() call above had put slot 0 on the timeline. With streamed audio present, a whole
  // recording starts fresh, so only slot 1 may remain.
  EXPECT_EQ(timeline->speakers().size(), 1u);

  diarizer->cleanup();
  EXPECT_FALSE(diarizer->isAvailable());
  EXPECT_TRUE(diarizer->state().meanSilenceEmbedding.empty());
  // After cleanup the models are gone, so the diarizer fails in the same way as one that was never
  // initialized.
  EXPECT_THROW(diarizer->process(), SortformerError);
}

}  // namespace
