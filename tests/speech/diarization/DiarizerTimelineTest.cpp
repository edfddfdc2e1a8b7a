/*
 * Drives a timeline with hand-made frame probabilities and checks the speaker segments it derives.
 * Each addPredictions() call appends finalized frames, replaces the tentative ones and returns the
 * segments of that call; the same segments are kept by per-slot speakers. Derivation state carries
 * over between calls, so a run or a waiting segment may be settled by a later chunk. The tests
 * then cover what finalize(), reset, rebuild and rollback do to frames, speakers and that state.
 * Frames are numbered from the start of the stream, and segment ends are exclusive.
 */
#include "speech/diarization/DiarizerTimeline.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "tests/support/Thrown.hpp"

namespace {

using namespace vocastrand::diarization;
using testsupport::thrownBy;

// A segment without its id and activity, so expected lists can be written as plain numbers. Ids
// differ between emissions and could not be written down in advance.
struct Span {
  std::int64_t slot;
  std::int64_t start;
  std::int64_t end;
  bool operator==(const Span&) const = default;
};

std::vector<Span> spans(const std::vector<DiarizerSegment>& segments) {
  std::vector<Span> out;
  for (const auto& s : segments) out.push_back({s.speakerIndex, s.startFrame, s.endFrame});
  return out;
}

// Prints the half-open form, such as [0:1,3) for slot 0 over frames 1 and 2, for use in failure
// messages.
std::string show(const std::vector<Span>& list) {
  std::string text;
  for (const auto& s : list) {
    text += "[" + std::to_string(s.slot) + ":" + std::to_string(s.start) + "," + std::to_string(s.end) + ")";
  }
  return text;
}

// Predictions of `slots` slots with `values` in slot 0 and silence elsewhere.
std::vector<float> slotZero(const std::vector<float>& values, std::int64_t slots) {
  // Values lie frame by frame, with slot s of frame i at i * slots + s: {0.9, 0.7} with four slots
  // becomes 0.9, 0, 0, 0, 0.7, 0, 0, 0. The zeros stay below the onset threshold, so the other
  // slots emit nothing.
  std::vector<float> out(values.size() * static_cast<std::size_t>(slots), 0.0F);
  for (std::size_t i = 0; i < values.size(); ++i) out[i * static_cast<std::size_t>(slots)] = values[i];
  return out;
}

// With one slot a chunk is simply its list of frame values, so tests can pass raw lists. Both
// thresholds are 0.5, and all padding and minimum lengths are off unless given, which lets a case
// switch on one rule at a time.
DiarizerTimelineConfig oneSlot(std::int64_t onsetPad = 0, std::int64_t offsetPad = 0, std::int64_t minOn = 0,
                               std::int64_t minOff = 0) {
  return DiarizerTimelineConfig::frames(1, std::nullopt, 0.5F, 0.5F, onsetPad, offsetPad, minOn, minOff);
}

// ---- Hysteresis, worked out by hand ------------------------------------------------------------

struct HysteresisCase {
  std::string name;
  DiarizerTimelineConfig config;
  std::vector<float> finalized;  // slot 0
  std::vector<float> tentative;  // slot 0
  std::vector<Span> expectFinalized;
  std::vector<Span> expectTentative;
  // Mean probability over the frames of the runs, without the silent gap between merged runs: 0.9
  // and 0.7 around two frames of 0.1 give 0.8. The default of -1 lies outside the range of a
  // probability and marks cases that do not check it.
  float firstActivity = -1;  // of the first finalized segment, when checked
};

TEST(DiarizerTimelineTest, HysteresisFollowsTheHandComputedTables) {
  // A segment is emitted as final once its end lies strictly below a limit that trails the chunk's
  // end, which is why most of these lists finish with silent frames. Without them the segment
  // would come back as tentative, as in the waitingLimit case.
  const std::vector<HysteresisCase> cases = {
      // Onset at 0.7 (frame 1), offset at 0.3 (frame 3); end 3 lies below the limit 5.
      {"sortformerDefault", DiarizerTimelineConfig::sortformerDefault, {0.2F, 0.7F, 0.9F, 0.3F, 0.1F}, {}, {{0, 1, 3}},
       {}, 0.8F},
      // A probability equal to the onset threshold starts nothing; one equal to the offset keeps a run.
      {"thresholdsAreStrict", oneSlot(), {0.5F, 0.6F, 0.5F, 0.4F, 0.1F, 0.1F}, {}, {{0, 1, 3}}, {}, 0.55F},
      // Gap of exactly minFramesOff (2) between the padded runs: one segment over both runs.
      {"gapEqualToMinOffMerges", oneSlot(0, 0, 0, 2), {0.9F, 0.1F, 0.1F, 0.7F, 0.1F, 0.1F, 0.1F, 0.1F, 0.1F, 0.1F},
       {}, {{0, 0, 4}}, {}, 0.8F},
      // One frame more: two segments, the first emitted at the second run's onset.
      {"gapAboveMinOffSplits", oneSlot(0, 0, 0, 2), {0.9F, 0.1F, 0.1F, 0.1F, 0.7F, 0.1F, 0.1F, 0.1F, 0.1F, 0.1F},
       {}, {{0, 0, 1}, {0, 4, 5}}, {}, 0.9F},
      // Pads move the start earlier and the end later.
      {"padsWiden", oneSlot(1, 2), {0.1F, 0.1F, 0.9F, 0.9F, 0.1F, 0.1F, 0.1F, 0.1F, 0.1F, 0.1F}, {}, {{0, 1, 6}}, {},
       0.9F},
      // A run shorter than minFramesOn alone is dropped.
      {"shortRunDropped", oneSlot(0, 0, 2), {0.1F, 0.9F, 0.1F, 0.1F, 0.1F, 0.1F}, {}, {}, {}},
      // A short run that merges into a waiting segment is dropped; the segment keeps its end and
      // activity and is emitted at the end of the pass.
      {"shortRunMergingIsDropped", oneSlot(0, 0, 2, 3),
       {0.9F, 0.9F, 0.1F, 0.6F, 0.1F, 0.1F, 0.1F, 0.1F, 0.1F, 0.1F, 0.1F, 0.1F}, {}, {{0, 0, 2}}, {}, 0.9F},
      // Still speaking at the end: a trailing tentative segment to the chunk's end plus the pad.
      {"trailingSegment", oneSlot(0, 1), {0.1F, 0.9F, 0.9F}, {0.8F, 0.8F}, {}, {{0, 1, 6}}},
      // With no tentative frames the trailing segment ends at the cursor plus the pad.
      {"trailingWithoutTentativeFrames", oneSlot(0, 1), {0.1F, 0.9F, 0.9F}, {}, {}, {{0, 1, 4}}},
      // minFramesOff 2, a segment ending at 10 in a chunk ending at 11 (limit 9): it waits, and the
      // same call reports it as tentative.
      {"waitingLimit", oneSlot(0, 0, 0, 2),
       {0.1F, 0.1F, 0.1F, 0.1F, 0.1F, 0.1F, 0.1F, 0.1F, 0.9F, 0.9F, 0.1F}, {}, {}, {{0, 8, 10}}},
      // NaN ends a run and starts none.
      {"nanEndsRuns", oneSlot(), {0.9F, NAN, NAN, 0.1F, 0.1F}, {}, {{0, 0, 1}}, {}, 0.9F},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DiarizerTimeline timeline(c.config);
    // The width has to come from the case's configuration, since sortformerDefault has four slots
    // and oneSlot() has one. A chunk of another width could be refused or read as a different
    // number of frames.
    const std::int64_t slots = c.config.numSpeakers;
    const auto update = timeline.addPredictions(slotZero(c.finalized, slots), slotZero(c.tentative, slots));
    EXPECT_EQ(spans(update.finalizedSegments), c.expectFinalized) << show(spans(update.finalizedSegments));
    EXPECT_EQ(spans(update.tentativeSegments), c.expectTentative) << show(spans(update.tentativeSegments));
    // The second condition keeps a case whose finalized list came back empty by mistake from
    // reading past the end; the comparison above has already reported it.
    if (c.firstActivity >= 0 && !update.finalizedSegments.empty()) {
      EXPECT_NEAR(update.finalizedSegments[0].activity, c.firstActivity, 1e-6);
    }
    // The speaker keeps what the update carries.
    if (!c.expectFinalized.empty() || !c.expectTentative.empty()) {
      const auto speaker = timeline.speakers().at(0);
      EXPECT_EQ(spans(speaker->finalizedSegments()), c.expectFinalized);
      EXPECT_EQ(spans(speaker->tentativeSegments()), c.expectTentative);
    } else {
      // A speaker is created by its first segment, so a case whose run was dropped leaves the slot
      // empty, and at(0) would throw.
      EXPECT_TRUE(timeline.speakers().empty());
    }
  }
}

// The limit here is the finalized frame count minus minFramesOff. With 12 frames a run could still
// begin at frame 12, a gap of 2 from the end at 10, and would merge. With 13 frames the nearest
// start is 13, a gap of 3, so nothing can change the segment any more and it becomes final.
TEST(DiarizerTimelineTest, WaitingSegmentIsFinalizedOnceALaterLimitPassesIt) {
  DiarizerTimeline timeline(oneSlot(0, 0, 0, 2));
  timeline.addPredictions({0.1F, 0.1F, 0.1F, 0.1F, 0.1F, 0.1F, 0.1F, 0.1F, 0.9F, 0.9F, 0.1F}, {});
  // Chunk end 12, limit 10: still waiting.
  auto update = timeline.addPredictions({0.1F}, {});
  EXPECT_TRUE(update.finalizedSegments.empty());
  EXPECT_EQ(spans(update.tentativeSegments), (std::vector<Span>{{0, 8, 10}}));
  // Chunk end 13, limit 11 > 10: finalized, and no tentative copy remains.
  update = timeline.addPredictions({0.1F}, {});
  EXPECT_EQ(spans(update.finalizedSegments), (std::vector<Span>{{0, 8, 10}}));
  EXPECT_TRUE(update.tentativeSegments.empty());
  const auto speaker = timeline.speakers().at(0);
  // One finalized and no tentative segment: the waiting copies reported by the earlier calls must
  // not pile up in the speaker.
  EXPECT_EQ(speaker->finalizedSegmentCount(), 1);
  EXPECT_EQ(speaker->tentativeSegmentCount(), 0);
}

TEST(DiarizerTimelineTest, RunAcrossChunksKeepsItsStartAndTentativeSegmentsAreReplaced) {
  DiarizerTimeline timeline(oneSlot());
  // Frame 3 is tentative here, so the run from frame 1 is reported up to 4. The next chunk
  // supplies frame 3 again as its first finalized value, and the run goes on to 5 with its start
  // unchanged.
  auto first = timeline.addPredictions({0.1F, 0.9F, 0.9F}, {0.9F});
  EXPECT_EQ(spans(first.tentativeSegments), (std::vector<Span>{{0, 1, 4}}));
  auto second = timeline.addPredictions({0.9F, 0.9F, 0.1F, 0.1F, 0.1F}, {});
  EXPECT_EQ(spans(second.finalizedSegments), (std::vector<Span>{{0, 1, 5}}));
  EXPECT_TRUE(second.tentativeSegments.empty());
  EXPECT_NE(first.tentativeSegments[0].id, second.finalizedSegments[0].id);  // every emission has its own id
  const auto speaker = timeline.speakers().at(0);
  EXPECT_EQ(speaker->tentativeSegmentCount(), 0);
  EXPECT_EQ(spans(speaker->finalizedSegments()), (std::vector<Span>{{0, 1, 5}}));
  // 3 + 5 finalized frames. The tentative frame of the first call was replaced and is not counted.
  EXPECT_EQ(timeline.numFinalizedFrames(), 8);
}

TEST(DiarizerTimelineTest, MisalignedChunkThrowsAndChangesNothing) {
  DiarizerTimeline timeline(DiarizerTimelineConfig::sortformerDefault);
  timeline.addPredictions(slotZero({0.9F, 0.9F}, 4), slotZero({0.9F}, 4));
  // Taken before the refused calls, as the reference for the comparisons below.
  const auto before = timeline.takeSnapshot();
  const auto error = thrownBy<DiarizerTimelineError>([&] { timeline.addPredictions(std::vector<float>(7, 0.9F), {}); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), DiarizerTimelineErrorKind::misalignedFinalizedPredictions);
  EXPECT_STREQ(error->what(), "The number of finalized predictions (7) isn't a multiple of the speaker count (4).");
  // The finalized part is empty and so well aligned, which lets the check of the tentative part be
  // the one that refuses.
  const auto tentative =
      thrownBy<DiarizerTimelineError>([&] { timeline.addPredictions({}, std::vector<float>(6, 0.9F)); });
  ASSERT_TRUE(tentative);
  EXPECT_STREQ(tentative->what(), "The number of tentative predictions (6) isn't a multiple of the speaker count (4).");
  EXPECT_EQ(timeline.finalizedPredictions(), before.finalizedPredictions);
  EXPECT_EQ(timeline.tentativePredictions(), before.tentativePredictions);
  // Still two finalized frames and one tentative. An accepted chunk would have replaced the
  // tentative frame and its segment, so both surviving shows that the lengths are checked before
  // anything is touched.
  EXPECT_EQ(timeline.numFrames(), 3);
  EXPECT_EQ(timeline.speakers().at(0)->tentativeSegmentCount(), 1);
}

TEST(DiarizerTimelineTest, StoredFramesAreTrimmedWhileFrameNumbersStay) {
  struct Case {
    std::optional<std::int64_t> maxStored;
    std::size_t storedValues;
    bool frame14Stored;
  };
  // Limits count frames while the stored array counts values: 10 frames of four slots are 40. Of
  // 25 frames the last ten, 15 to 24, remain, so frame 14 is the first one lost. A limit of 0
  // stores nothing, and no limit keeps all 100 values.
  for (const Case c : {Case{10, 40, false}, Case{0, 0, false}, Case{std::nullopt, 100, true}}) {
    SCOPED_TRACE(c.maxStored ? std::to_string(*c.maxStored) : "all");
    auto config = DiarizerTimelineConfig::sortformerDefault;
    config.maxStoredFrames = c.maxStored;
    DiarizerTimeline timeline(config);
    std::vector<float> frames(25, 0.1F);
    frames[20] = frames[21] = 0.9F;
    const auto update = timeline.addPredictions(slotZero(frames, 4), {});
    EXPECT_EQ(timeline.finalizedPredictions().size(), c.storedValues);
    EXPECT_EQ(timeline.numFinalizedFrames(), 25);
    EXPECT_EQ(spans(update.finalizedSegments), (std::vector<Span>{{0, 20, 22}}));  // derived even when not stored
    // A trimmed frame reads as NaN and not as 0, so a caller can tell a forgotten frame from a
    // silent one.
    EXPECT_EQ(std::isnan(timeline.probability(0, 14)), !c.frame14Stored);
    if (c.storedValues > 0) {
      EXPECT_FLOAT_EQ(timeline.probability(0, 15), 0.1F);
      EXPECT_FLOAT_EQ(timeline.probability(0, 21), 0.9F);
    }
    EXPECT_TRUE(std::isnan(timeline.probability(0, 25)));  // not finalized yet
    EXPECT_TRUE(std::isnan(timeline.probability(4, 21)));  // no such slot
  }
}

TEST(DiarizerTimelineTest, UnstoredSegmentsStillReachTheUpdate) {
  auto config = DiarizerTimelineConfig::sortformerDefault;
  config.storeSegments = false;
  DiarizerTimeline timeline(config);
  // The finalized run covers frame 0 and the tentative one frame 4, the first after the four
  // finalized frames. With storeSegments off the update is the one place where they appear, and no
  // speaker is created for the slot.
  const auto update = timeline.addPredictions(slotZero({0.9F, 0.1F, 0.1F, 0.1F}, 4), slotZero({0.9F}, 4));
  EXPECT_EQ(spans(update.finalizedSegments), (std::vector<Span>{{0, 0, 1}}));
  EXPECT_EQ(spans(update.tentativeSegments), (std::vector<Span>{{0, 4, 5}}));
  EXPECT_TRUE(timeline.speakers().empty());
  EXPECT_FALSE(timeline.hasSegments());
}

TEST(DiarizerTimelineTest, FinalizeTurnsTentativeFramesAndSegmentsFinal) {
  DiarizerTimeline timeline(DiarizerTimelineConfig::sortformerDefault);
  timeline.addPredictions(slotZero({0.1F, 0.1F}, 4), slotZero({0.9F, 0.7F, 0.2F}, 4));
  EXPECT_EQ(timeline.numTentativeFrames(), 3);
  // The frame number counts from the start of the stream and not from the first tentative frame.
  // The same number therefore finds the same value through probability() once finalize() has moved
  // the frame.
  EXPECT_FLOAT_EQ(timeline.tentativeProbability(0, 3), 0.7F);
  timeline.finalize();
  EXPECT_EQ(timeline.numTentativeFrames(), 0);
  EXPECT_EQ(timeline.numFinalizedFrames(), 5);
  EXPECT_FLOAT_EQ(timeline.probability(0, 3), 0.7F);
  const auto speaker = timeline.speakers().at(0);
  EXPECT_EQ(spans(speaker->finalizedSegments()), (std::vector<Span>{{0, 2, 4}}));
  EXPECT_EQ(speaker->tentativeSegmentCount(), 0);
  // 2 finalized and 3 formerly tentative frames of 0.08 s each.
  EXPECT_FLOAT_EQ(timeline.duration(), 0.4F);
}

// What finalize() made final is not derived again by a chunk added after it: neither a segment that
// was waiting for a later limit nor a run still going at the end of the frames.
TEST(DiarizerTimelineTest, ChunksAfterFinalizeDoNotEmitWhatItFinalized) {
  struct Case {
    std::string name;
    DiarizerTimelineConfig config;
    std::vector<float> before;  // finalized frames before finalize()
    std::vector<float> after;   // finalized frames added after it
    std::vector<Span> finalizedAtFinalize;
    std::vector<Span> emittedAfter;
  };
  // In the first case 11 frames with minFramesOff 2 give a limit of 9, so the segment ending at 10
  // is still waiting when finalize() closes it. In the second the run is open at frame 3; speech
  // in the next chunk then starts a new segment at 3 instead of a second one from 1.
  const std::vector<Case> cases{
      {"waiting segment", oneSlot(0, 0, 0, 2), {0.1F, 0.1F, 0.1F, 0.1F, 0.1F, 0.9F, 0.9F, 0.9F, 0.9F, 0.9F, 0.1F},
       {0.1F, 0.1F, 0.1F}, {{0, 5, 10}}, {}},
      {"running segment", oneSlot(), {0.1F, 0.9F, 0.9F}, {0.9F, 0.1F, 0.1F}, {{0, 1, 3}}, {{0, 3, 4}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DiarizerTimeline timeline(c.config);
    timeline.addPredictions(c.before, {});
    timeline.finalize();
    const auto speaker = timeline.speakers().at(0);
    EXPECT_EQ(spans(speaker->finalizedSegments()), c.finalizedAtFinalize);
    const auto update = timeline.addPredictions(c.after, {});
    EXPECT_EQ(spans(update.finalizedSegments), c.emittedAfter) << show(spans(update.finalizedSegments));
    // The speaker must hold both lists one after the other, so a segment derived again would show
    // as an extra entry even if the update looked right.
    std::vector<Span> all = c.finalizedAtFinalize;
    all.insert(all.end(), c.emittedAfter.begin(), c.emittedAfter.end());
    EXPECT_EQ(spans(speaker->finalizedSegments()), all) << show(spans(speaker->finalizedSegments()));
  }
}

// ---- Slots, reset, rebuild ----------------------------------------------------------------------

TEST(DiarizerTimelineTest, SlotsFillInTurnAndOutOfRangeSlotsChangeNothing) {
  DiarizerTimeline timeline(DiarizerTimelineConfig::sortformerDefault);
  for (std::int64_t slot = 0; slot < 4; ++slot) {
    const auto speaker = timeline.upsertSpeaker("S" + std::to_string(slot));
    ASSERT_TRUE(speaker);
    EXPECT_EQ(speaker->index(), slot);
  }
  // The four slots are taken, so an upsert without a slot number returns null and leaves the
  // speakers as they are.
  EXPECT_FALSE(timeline.upsertSpeaker("fifth"));
  const auto named = timeline.speakers().at(2);
  // An upsert on an occupied slot returns the speaker already there and sets its name, so passing
  // no name clears "S2".
  EXPECT_EQ(timeline.upsertSpeaker(std::nullopt, 2), named);
  EXPECT_FALSE(named->name());
  EXPECT_FALSE(timeline.upsertSpeaker("x", 4));
  EXPECT_FALSE(timeline.upsertSpeaker(std::make_shared<DiarizerSpeaker>(0), 4, false));
  EXPECT_FALSE(timeline.removeSpeaker(4, true));
  EXPECT_EQ(timeline.speakers().size(), 4u);
  EXPECT_EQ(timeline.removeSpeaker(1, false)->name(), "S1");
  // Removing a speaker frees its slot, and the next upsert without a number takes it: slot 1 is
  // the one gap.
  EXPECT_EQ(timeline.upsertSpeaker("again")->index(), 1);
}

TEST(DiarizerTimelineTest, TransferredRunContinuesUnderTheNewSpeaker) {
  DiarizerTimeline timeline(DiarizerTimelineConfig::sortformerDefault);
  std::vector<float> chunk(4 * 4, 0.0F);
  chunk[2 * 4 + 1] = chunk[3 * 4 + 1] = 0.9F;  // slot 1 starts speaking at frame 2
  timeline.addPredictions(chunk, {});
  const auto old = timeline.speakers().at(1);
  EXPECT_EQ(spans(old->tentativeSegments()), (std::vector<Span>{{1, 2, 4}}));
  // The index of 7 is deliberately out of range for four slots; the upsert overwrites it with the
  // slot the speaker is placed in.
  auto replacement = std::make_shared<DiarizerSpeaker>(7, std::string("Ada"));
  // Passing true hands over the run in progress: its tentative segment moves from the old speaker
  // to the new one. The run keeps its start, so silence at frame 5 later yields one segment from 2
  // to 5, stored with the new speaker alone.
  EXPECT_EQ(timeline.upsertSpeaker(replacement, 1, true), replacement);
  EXPECT_EQ(replacement->index(), 1);
  EXPECT_EQ(spans(replacement->tentativeSegments()), (std::vector<Span>{{1, 2, 4}}));
  EXPECT_FALSE(old->hasSegments());
  std::vector<float> next(2 * 4, 0.0F);
  next[1] = 0.9F;  // frame 4 still speaking, frame 5 silent
  const auto update = timeline.addPredictions(next, {});
  EXPECT_EQ(spans(update.finalizedSegments), (std::vector<Span>{{1, 2, 5}}));
  EXPECT_EQ(spans(replacement->finalizedSegments()), (std::vector<Span>{{1, 2, 5}}));
  EXPECT_FALSE(old->hasSegments());
}

TEST(DiarizerTimelineTest, ResetKeepsOrDropsSpeakers) {
  DiarizerTimeline timeline(DiarizerTimelineConfig::sortformerDefault);
  const auto ada = timeline.upsertSpeaker("Ada", 0);
  timeline.addPredictions(slotZero({0.9F, 0.1F, 0.1F}, 4), {});
  ASSERT_TRUE(ada->hasSegments());
  const std::string id = ada->id();
  // Keeping speakers clears their segments along with the frames, but the object, its id and its
  // name stay, so pointers held by callers remain usable.
  timeline.reset(true);
  EXPECT_EQ(timeline.numFrames(), 0);
  ASSERT_EQ(timeline.speakers().at(0), ada);
  EXPECT_EQ(ada->id(), id);
  EXPECT_EQ(ada->name(), "Ada");
  EXPECT_FALSE(ada->hasSegments());
  timeline.upsertSpeaker("Bo", 2);
  // The predicate is asked about each speaker. Bo stays in slot 2 after Ada is dropped, because
  // slots are not renumbered.
  timeline.resetKeepingSpeakersWhere([](const DiarizerSpeaker& s) { return s.name() == "Bo"; });
  EXPECT_EQ(timeline.speakers().size(), 1u);
  EXPECT_EQ(timeline.speakers().at(2)->name(), "Bo");
  timeline.reset(false);
  EXPECT_TRUE(timeline.speakers().empty());
}

TEST(DiarizerTimelineTest, RebuildEqualsAFreshTimelineGivenTheSameArrays) {
  const auto finalized = slotZero({0.1F, 0.9F, 0.9F, 0.1F, 0.1F, 0.1F, 0.9F}, 4);
  const auto tentative = slotZero({0.9F, 0.2F}, 4);
  DiarizerTimeline fresh(DiarizerTimelineConfig::sortformerDefault);
  const auto expected = fresh.addPredictions(finalized, tentative);

  DiarizerTimeline timeline(DiarizerTimelineConfig::sortformerDefault);
  const auto ada = timeline.upsertSpeaker("Ada", 0);
  // These frames differ from the rebuilt ones on purpose: any frame or open run surviving the
  // rebuild would make the result differ from the fresh timeline's.
  timeline.addPredictions(slotZero({0.9F, 0.9F, 0.9F}, 4), {});
  const auto update = timeline.rebuild(finalized, tentative, true, false);
  EXPECT_EQ(spans(update.finalizedSegments), spans(expected.finalizedSegments));
  EXPECT_EQ(spans(update.tentativeSegments), spans(expected.tentativeSegments));
  EXPECT_EQ(timeline.speakers().at(0), ada);
  EXPECT_EQ(spans(ada->finalizedSegments()), spans(expected.finalizedSegments));
  EXPECT_EQ(update.chunkResult.finalizedFrameCount, 7);
  EXPECT_EQ(update.chunkResult.tentativeFrameCount, 2);

  // The last argument finalizes the result, so the two tentative frames join the seven. The run
  // from frame 6 goes on through frame 7 at 0.9 and stops at 0.2 in frame 8, giving the segment
  // from 6 to 8.
  timeline.rebuild(finalized, tentative, true, true);
  EXPECT_EQ(timeline.numTentativeFrames(), 0);
  EXPECT_EQ(timeline.numFinalizedFrames(), 9);
  EXPECT_EQ(ada->tentativeSegmentCount(), 0);
  EXPECT_EQ(spans(ada->finalizedSegments()), (std::vector<Span>{{0, 1, 3}, {0, 6, 8}}));

  // Given the seven finalized frames alone, the run starting at frame 6 is closed by the end of
  // the data, at 7.
  const auto whole = DiarizerTimeline::withAllPredictions(finalized, DiarizerTimelineConfig::sortformerDefault, true);
  EXPECT_EQ(whole->numFinalizedFrames(), 7);
  EXPECT_EQ(spans(whole->speakers().at(0)->finalizedSegments()), (std::vector<Span>{{0, 1, 3}, {0, 6, 7}}));
  EXPECT_THROW(DiarizerTimeline::withAllPredictions({0.5F}, DiarizerTimelineConfig::sortformerDefault, true),
               DiarizerTimelineError);
}

// ---- Snapshots and rollback ---------------------------------------------------------------------

TEST(DiarizerTimelineTest, RollbackRestoresEverythingTheSnapshotHeld) {
  DiarizerTimeline timeline(DiarizerTimelineConfig::sortformerDefault);
  const auto ada = timeline.upsertSpeaker("Ada", 0);
  timeline.addPredictions(slotZero({0.1F, 0.9F, 0.9F}, 4), slotZero({0.9F}, 4));
  const auto snapshot = timeline.takeSnapshot();
  const auto segmentsBefore = spans(ada->tentativeSegments());

  // Later changes do not reach the snapshot.
  timeline.addPredictions(slotZero({0.9F, 0.1F, 0.1F, 0.1F}, 4), {});
  ada->rename("Changed");
  std::vector<float> slotTwo(4, 0.0F);
  slotTwo[2] = 0.9F;
  timeline.addPredictions(slotTwo, {});
  ASSERT_TRUE(timeline.speakers().contains(2));
  EXPECT_EQ(snapshot.numFinalizedFrames, 3);

  // The order matters: rolling back with false removes the speaker of slot 2, which came after the
  // snapshot, so the keeping pass has to run first to show that it is retained. Both passes
  // restore frames and segments and reuse the existing speaker object; the flag decides about
  // later names and later speakers.
  for (bool keeping : {true, false}) {
    SCOPED_TRACE(keeping);
    timeline.rollback(snapshot, keeping);
    EXPECT_EQ(timeline.numFinalizedFrames(), 3);
    EXPECT_EQ(timeline.numTentativeFrames(), 1);
    EXPECT_EQ(timeline.finalizedPredictions(), snapshot.finalizedPredictions);
    EXPECT_EQ(timeline.speakers().at(0), ada);
    EXPECT_EQ(spans(ada->tentativeSegments()), segmentsBefore);
    EXPECT_TRUE(ada->finalizedSegments().empty());
    EXPECT_EQ(ada->name(), keeping ? "Changed" : "Ada");
    EXPECT_EQ(timeline.speakers().contains(2), keeping);
    ada->rename("Changed");
  }
  // The derivation resumes from the restored state: the run from frame 1 goes on.
  const auto update = timeline.addPredictions(slotZero({0.9F, 0.1F, 0.1F, 0.1F}, 4), {});
  // Frame 3 is spoken and frame 4 silent, so the end is 4. A start of 1 shows that the open run
  // was restored and not begun afresh at 3.
  EXPECT_EQ(spans(update.finalizedSegments), (std::vector<Span>{{0, 1, 4}}));
}

TEST(DiarizerTimelineTest, SnapshotRestoresIntoANewTimeline) {
  DiarizerTimeline timeline(DiarizerTimelineConfig::sortformerDefault);
  const auto ada = timeline.upsertSpeaker("Ada", 1);
  std::vector<float> chunk(3 * 4, 0.0F);
  chunk[1] = 0.9F;
  timeline.addPredictions(chunk, {});
  const DiarizerTimeline::ConfiguredSnapshot configured{timeline.config(), timeline.takeSnapshot()};

  const auto restored = DiarizerTimeline::fromSnapshot(configured);
  const auto copy = restored->speakers().at(1);
  // The new timeline builds its own speakers with new ids, carrying over names and segments, so
  // changes on one side do not reach the other.
  EXPECT_NE(copy, ada);
  EXPECT_NE(copy->id(), ada->id());
  EXPECT_EQ(copy->name(), "Ada");
  EXPECT_EQ(spans(copy->finalizedSegments()), spans(ada->finalizedSegments()));
  EXPECT_EQ(restored->numFrames(), 3);

  auto unstored = DiarizerTimelineConfig::sortformerDefault;
  unstored.storeSegments = false;
  // A configuration passed separately replaces the saved one. Without segment storage the speakers
  // are left out, while the frame count is still restored.
  const auto bare = DiarizerTimeline::fromSnapshot(configured.snapshot, unstored);
  EXPECT_TRUE(bare->speakers().empty());
  EXPECT_EQ(bare->numFrames(), 3);
}

TEST(DiarizerTimelineTest, SnapshotOfAnotherSlotCountIsRefused) {
  DiarizerTimeline timeline(DiarizerTimelineConfig::sortformerDefault);
  timeline.addPredictions(slotZero({0.9F, 0.9F, 0.1F}, 4), {});
  const auto snapshot = timeline.takeSnapshot();
  // The snapshot holds 3 frames of 4 slots, 12 values, which divide evenly by 2, 3 and 6 as well.
  // A remainder check alone would accept them as 6, 4 or 2 frames, so the restored frame count has
  // to be compared too. The error carries the value count and the slot count that was asked for.
  for (std::int64_t slots : {2, 3, 6}) {
    SCOPED_TRACE(slots);
    const auto error = thrownBy<DiarizerTimelineError>(
        [&] { DiarizerTimeline::fromSnapshot(snapshot, DiarizerTimelineConfig::defaultConfig(slots, 0.08F)); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), DiarizerTimelineErrorKind::misalignedFinalizedPredictions);
    EXPECT_EQ(error->length(), 12);
    EXPECT_EQ(error->speakerCount(), slots);
  }
}

}  // namespace
