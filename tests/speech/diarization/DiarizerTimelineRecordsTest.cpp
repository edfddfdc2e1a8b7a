/*
 * Checks the value types a speaker timeline is built from: the configuration and its conversion
 * between seconds and frames, the activity scales, segments, chunk results and the per-slot
 * speaker with its snapshots. Segments count in whole frames, and seconds are derived through the
 * frame duration. The speaker test is one sequence in which each step works on the lists left by
 * the step before, so its order matters; the other tests use independent values.
 */
#include "speech/diarization/DiarizerTimelineRecords.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

namespace {

using namespace vocastrand::diarization;

TEST(DiarizerTimelineRecordsTest, ConfigurationFormsFallBackAndRoundAwayFromZero) {
  const auto frames = DiarizerTimelineConfig::frames(std::nullopt, std::nullopt, 0.4F, 0.3F, 1, 2, 3, 4);
  EXPECT_EQ(frames.numSpeakers, 1);
  EXPECT_FLOAT_EQ(frames.frameDurationSeconds, 0.08F);
  EXPECT_EQ(frames.minFramesOff, 4);
  // With the fallback of 0.08 s a frame, 0.2 s is 2.5 frames, 0.04 s is 0.5 and 0.24 s is 3.
  const auto seconds = DiarizerTimelineConfig::seconds(std::nullopt, std::nullopt, 0.5F, 0.5F, 0.2F, 0.04F, 0.24F, 0.0F);
  EXPECT_EQ(seconds.numSpeakers, 1);
  EXPECT_EQ(seconds.onsetPadFrames, 3);   // 2.5 rounds away from zero
  EXPECT_EQ(seconds.offsetPadFrames, 1);  // 0.5 likewise
  EXPECT_EQ(seconds.minFramesOn, 3);
  // Reading seconds back gives the rounded frames, 0.24 s, and not the 0.2 s passed in.
  EXPECT_FLOAT_EQ(seconds.onsetPadSeconds(), 3 * 0.08F);
  auto config = DiarizerTimelineConfig::sortformerDefault;
  EXPECT_EQ(config.numSpeakers, 4);
  EXPECT_EQ(config, DiarizerTimelineConfig::defaultConfig(4, 0.08F));
  // -0.2 s is -2.5 frames and rounds to -3: rounding goes away from zero on both sides, and a
  // negative value is kept.
  config.setMinDurationOff(-0.2F);
  EXPECT_EQ(config.minFramesOff, -3);
  config.frameDurationSeconds = 0;
  // Seconds cannot be turned into frames of zero length, so the setter throws instead of dividing
  // by zero.
  EXPECT_THROW(config.setOnsetPadSeconds(0.2F), std::invalid_argument);
}

TEST(DiarizerTimelineRecordsTest, ActivityScales) {
  EXPECT_EQ(evaluateActivity(DiarizerActivityType::sigmoids, 0.7F), 0.7F);
  EXPECT_EQ(evaluateActivity(DiarizerActivityType::logits, 0.5F), 0.0F);
  // The logit log(p / (1 - p)) is infinite at 0 and 1, so p is first held between 0.000001 and
  // 0.999999. In the middle, 0.75 gives log(0.75 / 0.25) = log 3. NaN passes through the clamp as
  // NaN.
  EXPECT_EQ(evaluateActivity(DiarizerActivityType::logits, 1.0F), evaluateActivity(DiarizerActivityType::logits, 0.999999F));
  EXPECT_EQ(evaluateActivity(DiarizerActivityType::logits, 0.0F), evaluateActivity(DiarizerActivityType::logits, 0.000001F));
  EXPECT_NEAR(evaluateActivity(DiarizerActivityType::logits, 0.75F), std::log(3.0F), 1e-6);
  EXPECT_TRUE(std::isnan(evaluationFunction(DiarizerActivityType::logits)(NAN)));
}

TEST(DiarizerTimelineRecordsTest, SegmentsCompareOverlapAndAbsorb) {
  const DiarizerSegment a(2, 10, 20, true, 0.08F, 0.6F);
  const DiarizerSegment b(2, 10, 20, false, 0.08F, 0.1F);
  // Equal although finality, activity and id differ: slot and frame range decide.
  EXPECT_EQ(a, b);
  EXPECT_NE(a.id, b.id);
  // Touching ranges count as overlapping, 20 against 20; a gap of one frame does not.
  EXPECT_TRUE(a.overlaps(DiarizerSegment(0, 20, 30, true, 0.08F)));
  EXPECT_FALSE(a.overlaps(DiarizerSegment(0, 21, 30, true, 0.08F)));
  DiarizerSegment first(2, 0, 10, true, 0.08F, 0.8F);
  first.absorb(a);
  EXPECT_EQ(first.startFrame, 0);
  EXPECT_EQ(first.endFrame, 20);
  // Both segments are ten frames long, so the activity is (0.8 * 10 + 0.6 * 10) / 20 = 0.7.
  EXPECT_FLOAT_EQ(first.activity, 0.7F);
  DiarizerSegment empty(0, 5, 5, true, 0.08F, 0.9F);
  empty.absorb(DiarizerSegment(0, 5, 5, true, 0.08F, 0.3F));
  // Two empty segments have no frames to average over; the result is 0 and not NaN.
  EXPECT_EQ(empty.activity, 0.0F);
  EXPECT_EQ(a.speakerLabel(), "Speaker 2");
  // Order goes by start frame, then end frame, then slot. Each of these three lines lets the next
  // key decide, with the later keys pointing the other way where there are any.
  EXPECT_TRUE(DiarizerSegment(0, 1, 5, true, 0.08F) < DiarizerSegment(0, 2, 3, true, 0.08F));
  EXPECT_TRUE(DiarizerSegment(1, 1, 3, true, 0.08F) < DiarizerSegment(0, 1, 5, true, 0.08F));
  EXPECT_TRUE(DiarizerSegment(0, 1, 3, true, 0.08F) < DiarizerSegment(1, 1, 3, true, 0.08F));
  const auto timed = DiarizerSegment::fromTimes(0, 0.2F, 0.44F, true, 0.08F);
  EXPECT_EQ(timed.startFrame, 3);
  EXPECT_EQ(timed.endFrame, 6);
}

TEST(DiarizerTimelineRecordsTest, ChunkProbabilitiesOutsideTheChunkAreZero) {
  DiarizerChunkResult chunk{10, {0.1F, 0.2F, 0.3F, 0.4F}, 2, {0.9F, 0.8F}, 1};
  EXPECT_EQ(chunk.tentativeStartFrame(), 12);
  // Arguments are slot, frame within the chunk and slot count: 1 * 2 + 1 = 3 is the last value.
  EXPECT_EQ(chunk.probability(1, 1, 2), 0.4F);
  EXPECT_EQ(chunk.probability(0, 2, 2), 0.0F);
  // Slot 2 of 2 would land on index 2, which is frame 1 of slot 0 with 0.3, so the slot needs its
  // own bounds check.
  EXPECT_EQ(chunk.probability(2, 0, 2), 0.0F);
  EXPECT_EQ(chunk.tentativeProbability(1, 0, 2), 0.8F);
  EXPECT_EQ(chunk.tentativeProbability(0, 1, 2), 0.0F);
}

TEST(DiarizerTimelineRecordsTest, SpeakerListsSnapshotsAndRemoval) {
  DiarizerSpeaker speaker(2);
  EXPECT_EQ(speaker.description(), "Speaker 2");
  speaker.append(DiarizerSegment(2, 0, 5, true, 0.08F));
  speaker.append(DiarizerSegment(2, 6, 8, false, 0.08F));
  EXPECT_EQ(speaker.numSpeechFrames(), 7);
  EXPECT_FLOAT_EQ(speaker.speechDuration(), 0.56F);
  const auto snapshot = speaker.takeSnapshot();
  EXPECT_EQ(speaker.popLast()->startFrame, 6);  // the tentative one, though finalized ones exist
  // The segment left starts at frame 0, so the predicate says no and nothing is removed. A
  // predicate that throws leaves the list as it was too, hence the count of one below.
  EXPECT_FALSE(speaker.popLastIf([](const DiarizerSegment& s) { return s.startFrame > 0; }));
  EXPECT_THROW(speaker.popLastIf([](const DiarizerSegment&) -> bool { throw std::runtime_error("no"); }),
               std::runtime_error);
  EXPECT_EQ(speaker.segmentCount(), 1);
  speaker.rename("Ada");
  // Passing true keeps the current name while the segment lists return to the snapshot's.
  speaker.rollback(snapshot, true);
  EXPECT_EQ(speaker.name(), "Ada");
  EXPECT_EQ(speaker.segmentCount(), 2);
  speaker.finalize();
  EXPECT_EQ(speaker.finalizedSegmentCount(), 2);
  EXPECT_FALSE(speaker.finalizedSegments()[1].isFinalized);  // moved unchanged
  // The snapshot still holds its tentative segment after the pop, the rollback and finalize(), so
  // it shares no list with the live speaker.
  const DiarizerSpeaker copy(snapshot);
  EXPECT_NE(copy.id(), speaker.id());
  EXPECT_EQ(copy.tentativeSegmentCount(), 1);
}

}  // namespace
