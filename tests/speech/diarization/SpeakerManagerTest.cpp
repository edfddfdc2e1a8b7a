// The speaker database: assignment and creation with their log lines, counters across seeding,
// reset and upsert, permanence, merging, mergeable pairs, removal, queries and segment moves.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "speech/diarization/SpeakerManager.hpp"
#include "tests/support/RecordingLog.hpp"

namespace {

using namespace vocastrand::diarization;
using namespace std::chrono_literals;
using V = std::vector<float>;

// A 256-value unit embedding at `angle` radians in the plane of values 0 and 1: the cosine
// distance between two of them is 1 − cos(difference).
V planar(double angle) {
  V v(256, 0.0F);
  // The squares of cosine and sine sum to 1, so the vector has unit length without a separate
  // normalisation.
  v[0] = static_cast<float>(std::cos(angle));
  v[1] = static_cast<float>(std::sin(angle));
  return v;
}
double angleFor(double distance) { return std::acos(1.0 - distance); }

Speaker known(const std::string& id, double angle, bool permanent = false) {
  // No name is given, so the speaker's name falls back to its id, as the seeding tests below
  // expect. Speakers created by assignSpeaker are named "Speaker 1" and so on instead.
  Speaker speaker(id, std::nullopt, planar(angle));
  speaker.isPermanent = permanent;
  return speaker;
}

// The tests choose their distances around the first two values: below 0.84 an embedding joins an
// existing speaker, and below 0.56 it also changes that speaker's embeddings. The third value is
// the speech in seconds needed to found a new speaker.
SpeakerManager defaults() { return SpeakerManager(0.84F, 0.56F, 1.0F, 2.0F); }

TEST(SpeakerManagerTest, FirstSpeakerIsCreatedWithEnoughSpeechOnly) {
  testsupport::RecordingLog log;
  auto db = defaults();
  // 0.99 seconds falls just short and exactly 1.0 is enough, so the minimum is inclusive. The
  // refused attempt must not use up a number, since the next speaker still gets id "1".
  EXPECT_FALSE(db.assignSpeaker(planar(0), 0.99F));
  EXPECT_EQ(db.speakerCount(), 0u);
  EXPECT_TRUE(log.mentions("SpeakerManager", "Audio segment too short (0.99s) to create new speaker"));
  const auto first = db.assignSpeaker(planar(0), 1.0F);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->id(), "1");
  EXPECT_EQ(first->name, "Speaker 1");
  EXPECT_EQ(first->rawEmbeddings.size(), 1u);
  EXPECT_TRUE(log.mentions("SpeakerManager", "Created new speaker 1 (distance to closest: inf)"));

  // Five seconds would be plenty of speech, so the refusal here comes from the size of 255 alone,
  // and the speaker count stays at 1.
  EXPECT_FALSE(db.assignSpeaker(V(255, 1.0F), 5.0F));
  EXPECT_TRUE(log.mentions("SpeakerManager", "Invalid embedding size: 255"));
  EXPECT_EQ(db.speakerCount(), 1u);
  // A far embedding founds speaker 2 and logs its distance to speaker 1.
  const auto second = db.assignSpeaker(planar(M_PI / 2), 1.0F);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->id(), "2");
  EXPECT_TRUE(log.mentions("SpeakerManager", "Created new speaker 2 (distance to closest: 1.0)"));
}

TEST(SpeakerManagerTest, MatchesLearnOnlyWhenClose) {
  auto db = defaults();
  db.assignSpeaker(planar(0), 2.0F);
  // Distance 0.3: a raw embedding, a blend and an update.
  const auto close = db.assignSpeaker(planar(angleFor(0.3)), 0.1F);  // short speech still updates
  ASSERT_TRUE(close);
  EXPECT_EQ(close->id(), "1");
  EXPECT_EQ(close->rawEmbeddings.size(), 2u);
  EXPECT_EQ(close->updateCount, 2);
  // 2.0 seconds from the founding segment plus 0.1 from this one. The minimum speech length
  // applies to founding a speaker and not to joining one.
  EXPECT_FLOAT_EQ(close->duration, 2.1F);
  {
    // The main embedding is the mean of the two raw embeddings (half the angle), blended 0.9 to
    // 0.1 with the new observation and normalised.
    const double angle = angleFor(0.3);
    // The mean is brought back to unit length before the blend. With cos(angle) = 0.7, the half
    // angle has cosine 0.922 and sine 0.387, so x = 0.9 * 0.922 + 0.07 = 0.900 and y = 0.9 * 0.387
    // + 0.071 = 0.420. Dividing by the norm of 0.993 gives about (0.906, 0.423).
    const double x = 0.9 * std::cos(angle / 2) + 0.1 * std::cos(angle);
    const double y = 0.9 * std::sin(angle / 2) + 0.1 * std::sin(angle);
    const double norm = std::hypot(x, y);
    EXPECT_NEAR(close->currentEmbedding[0], x / norm, 1e-6);
    EXPECT_NEAR(close->currentEmbedding[1], y / norm, 1e-6);
  }
  // Distance 0.7 from the (moved) main embedding: duration and updatedAt only.
  const auto main = close->currentEmbedding;
  // The main embedding has moved away from angle 0, so the next distance is measured from its
  // current direction. Measuring from 0 would no longer give the intended 0.7, which has to fall
  // between 0.56 and 0.84.
  const double mainAngle = std::atan2(main[1], main[0]);
  const auto before = close->updatedAt;
  // The check on updatedAt is strict, so the clock needs time to advance between the two
  // assignments.
  std::this_thread::sleep_for(2ms);
  const auto far = db.assignSpeaker(planar(mainAngle - angleFor(0.7)), 1.0F);
  ASSERT_TRUE(far);
  EXPECT_EQ(far->rawEmbeddings.size(), 2u);
  EXPECT_EQ(far->updateCount, 2);
  EXPECT_EQ(far->currentEmbedding, main);
  EXPECT_FLOAT_EQ(far->duration, 3.1F);
  EXPECT_GT(far->updatedAt, before);

  // Each of these assignments is at distance 0 and learns, which would bring the raw embeddings to
  // 2 + 60 = 62. The list is held at 50.
  for (int i = 0; i < 60; ++i) db.assignSpeaker(planar(mainAngle), 0.5F);
  EXPECT_EQ(db.getSpeaker("1")->rawEmbeddings.size(), 50u);
}

TEST(SpeakerManagerTest, ThresholdIsStrictForAssignmentAndInclusiveForSearch) {
  auto db = defaults();
  db.upsertSpeaker("1", std::nullopt, V(256, 0.0F), 0, {}, 1, std::nullopt, std::nullopt, false);
  // Writing the database entry directly bypasses the normalisation done on insert and leaves a
  // vector with exactly 1 in its first place. The query's first value is about 6e-17, which
  // vanishes in float arithmetic, so the distance is exactly 1 and the test can sit right on the
  // threshold.
  db.speakerDatabase.at("1").currentEmbedding = {1.0F};
  db.speakerDatabase.at("1").currentEmbedding.resize(256, 0.0F);
  const V query = planar(M_PI / 2);  // distance exactly 1
  EXPECT_EQ(db.findSpeaker(query, 1.0F).first, std::optional<std::string>("1"));
  EXPECT_FALSE(db.findSpeaker(query, 0.5F).first);
  // When no speaker is near enough, the result carries infinity and not the distance of 1 that was
  // measured.
  EXPECT_EQ(db.findSpeaker(query, 0.5F).second, std::numeric_limits<float>::infinity());
  // The same distance of 1 that the search accepts at a limit of 1.0 is refused here, because
  // assignment requires a distance below the limit.
  const auto assigned = db.assignSpeaker(query, 1.0F, 1.0F, 1.0F);
  ASSERT_TRUE(assigned);
  EXPECT_EQ(assigned->id(), "2");  // not joined: a new speaker instead
  // Ties go to the first id in order; matches come nearest first.
  db.upsertSpeaker("0", std::nullopt, planar(M_PI / 2), 0, {}, 1, std::nullopt, std::nullopt, false);
  // Speakers "0" and "2" now hold the same embedding and are equally near. "0" was added last and
  // still wins, so the order is that of the ids and not of insertion.
  EXPECT_EQ(db.assignSpeaker(planar(M_PI / 2), 1.0F)->id(), "0");
  const auto matches = db.findMatchingSpeakers(planar(M_PI / 2), 2.0F);
  ASSERT_EQ(matches.size(), 3u);
  EXPECT_EQ(matches[2].id, "1");  // nearest first
  EXPECT_LE(matches[0].distance, matches[1].distance);
}

TEST(SpeakerManagerTest, SeedingSetsTheCountersAndNewIdsSkipStoredOnes) {
  testsupport::RecordingLog log;
  auto db = defaults();
  // The next number is one more than the highest numeric id that was stored: 7 + 1 = 8.
  db.initializeKnownSpeakers({known("3", 0), known("7", 1)}, SpeakerInitializationMode::merge, true);
  EXPECT_EQ(db.nextSpeakerId(), 8);
  EXPECT_TRUE(log.mentions("SpeakerManager", "Initialized with 2 known speakers, next ID will be: 8"));
  // The nearest stored speaker is at angle 1, a distance of 1 - cos(1.5), about 0.93. That is
  // above 0.84, so a new speaker is founded.
  EXPECT_EQ(db.assignSpeaker(planar(2.5), 1.0F)->id(), "8");

  auto letters = defaults();
  // Neither entry moves the counter: "ann" is stored but is not a number, and "bad" is not stored
  // because its embedding has 2 values.
  letters.initializeKnownSpeakers({known("ann", 0), Speaker("bad", std::nullopt, V{1, 0})},
                                  SpeakerInitializationMode::skip, true);
  EXPECT_EQ(letters.nextSpeakerId(), 1);
  EXPECT_TRUE(log.mentions("SpeakerManager", "Skipping speaker bad - invalid embedding size: 2"));

  // Seeding "1" after speakers 1 to 3 exist sets the next number to 2: the created speaker must
  // not replace the stored speakers 2 and 3.
  auto db2 = defaults();
  // Neighbouring angles are a distance of 1 apart and the outer two are 2 apart, all above 0.84,
  // so each call founds a speaker of its own.
  for (double angle : {0.0, M_PI / 2, M_PI}) db2.assignSpeaker(planar(angle), 1.0F);
  ASSERT_EQ(db2.speakerCount(), 3u);
  db2.initializeKnownSpeakers({known("1", 0)}, SpeakerInitializationMode::skip, true);
  EXPECT_TRUE(log.mentions("SpeakerManager", "Speaker 1 is already initialized. Skipping new speaker."));
  EXPECT_EQ(db2.nextSpeakerId(), 1);  // skipped ids do not count
  // This angle is at least 1 away from all three stored speakers. The counter stands at 1, but ids
  // 1 to 3 are taken, so creation has to step past them to 4.
  const auto created = db2.assignSpeaker(planar(3 * M_PI / 2), 1.0F);
  ASSERT_TRUE(created);
  EXPECT_EQ(created->id(), "4");
  EXPECT_EQ(db2.speakerCount(), 4u);
}

TEST(SpeakerManagerTest, SeedingCollisionsFollowTheModeAndPermanence) {
  testsupport::RecordingLog log;
  auto db = defaults();
  // The last argument protects permanent speakers: with true a collision leaves them untouched,
  // and with false the chosen mode goes ahead.
  db.initializeKnownSpeakers({known("5", 0, true)}, SpeakerInitializationMode::merge, true);
  Speaker renamed = known("5", 0.2);
  renamed.name = "Five";
  db.initializeKnownSpeakers({renamed}, SpeakerInitializationMode::merge, true);
  EXPECT_EQ(db.getSpeaker("5")->name, "5");
  EXPECT_TRUE(log.mentions("SpeakerManager",
                           "Failed to merge Speaker 5 into Speaker 5 because the existing speaker is permanent. Skipping"));
  // The merge takes over the incoming name but keeps the permanent flag, which is why the
  // protected overwrite that follows is still refused.
  db.initializeKnownSpeakers({renamed}, SpeakerInitializationMode::merge, false);
  EXPECT_EQ(db.getSpeaker("5")->name, "Five");
  EXPECT_EQ(db.getSpeaker("5")->updateCount, 2);
  db.initializeKnownSpeakers({known("5", 1.0)}, SpeakerInitializationMode::overwrite, true);
  EXPECT_TRUE(log.mentions("SpeakerManager", "Failed to overwrite Speaker 5 because it is permanent. Skipping"));
  // Unlike the merge, an overwrite replaces the whole entry. The incoming speaker is not
  // permanent, so the flag is gone afterwards.
  db.initializeKnownSpeakers({known("5", 1.0)}, SpeakerInitializationMode::overwrite, false);
  EXPECT_FALSE(db.getSpeaker("5")->isPermanent);
}

TEST(SpeakerManagerTest, ResetAndUpsertMoveTheCounters) {
  auto db = defaults();
  db.initializeKnownSpeakers({known("2", 0, true), known("5", 1, true), known("9", 2)},
                             SpeakerInitializationMode::overwrite, true);
  // Keeping the permanent speakers drops "9", and the counter is worked out again from those that
  // remain: 5 + 1 = 6, not 10. The full reset below returns it to 1.
  db.reset(true);
  EXPECT_EQ(db.speakerIds(), (std::vector<std::string>{"2", "5"}));
  EXPECT_EQ(db.nextSpeakerId(), 6);
  db.reset(false);
  EXPECT_EQ(db.speakerCount(), 0u);
  EXPECT_EQ(db.nextSpeakerId(), 1);

  // 256 values of 2 have a norm of 2 * 16 = 32, so each becomes 2 / 32 = 1/16 on insert. The
  // numeric id 12 also moves the counter, to 13.
  db.upsertSpeaker("12", "Twelve", V(256, 2.0F), 3.0F, {}, 4, std::nullopt, std::nullopt, true);
  EXPECT_EQ(db.nextSpeakerId(), 13);
  EXPECT_NEAR(db.getSpeaker("12")->currentEmbedding[0], 1.0F / 16.0F, 1e-6);  // normalised on insert
  // An update does not clear what the call leaves open: a missing name keeps "Twelve", and passing
  // false does not revoke permanence. The update count is set to 7 and not added to the earlier 4.
  db.upsertSpeaker("12", std::nullopt, V(256, 2.0F), 1.0F, {}, 7, std::nullopt, std::nullopt, false);
  const auto updated = db.getSpeaker("12");
  EXPECT_TRUE(updated->isPermanent);
  EXPECT_EQ(updated->currentEmbedding[0], 2.0F);  // as given on update
  EXPECT_EQ(updated->name, "Twelve");
  EXPECT_EQ(updated->updateCount, 7);
}

TEST(SpeakerManagerTest, PermanenceMergingAndMergeablePairs) {
  testsupport::RecordingLog log;
  auto db = defaults();
  // The angles differ by at most 0.1 radians, a distance of about 0.005, so every pair is near
  // enough and permanence alone decides which are listed.
  db.initializeKnownSpeakers({known("1", 0), known("2", 0.1, true), known("3", 0.05, true)},
                             SpeakerInitializationMode::overwrite, true);
  const auto pairs = db.findMergeablePairs();
  // A pair with one permanent speaker still counts as mergeable; it is left out when both are
  // permanent. Without that exclusion, the three speakers give all 3 pairs.
  EXPECT_EQ(pairs, (std::vector<MergeablePair>{{"1", "2"}, {"1", "3"}}));
  EXPECT_TRUE(log.mentions("SpeakerManager", "findMergeablePairs: Skipping 2 and 3 as both are permanent"));
  EXPECT_EQ(db.findMergeablePairs(std::nullopt, false).size(), 3u);

  // Speaker 2 is permanent, so by default the merge does nothing and the source stays. The later
  // call passes false to go ahead, which removes the source and adds its duration: 2 + 1 = 3.
  db.mergeSpeaker("2", "1");
  EXPECT_TRUE(db.hasSpeaker("2"));
  db.speakerDatabase.at("2").duration = 2.0F;
  db.speakerDatabase.at("1").duration = 1.0F;
  db.mergeSpeaker("2", "1", "One", false);
  EXPECT_FALSE(db.hasSpeaker("2"));
  EXPECT_FLOAT_EQ(db.getSpeaker("1")->duration, 3.0F);
  EXPECT_EQ(db.getSpeaker("1")->name, "One");

  db.makeSpeakerPermanent("nobody");
  EXPECT_TRUE(log.mentions("SpeakerManager", "Failed to mark speaker nobody as permanent (speaker not found)."));
  // Speaker 3 was the last permanent one. Speaker 2 was permanent when it was merged into 1, but
  // its flag did not pass to the destination, so the list is empty now.
  db.revokePermanence("3");
  EXPECT_TRUE(db.permanentSpeakerIds().empty());
  db.makeSpeakerPermanent("1");
  EXPECT_EQ(db.permanentSpeakerIds(), (std::vector<std::string>{"1"}));
  db.resetPermanentFlags();
  EXPECT_TRUE(db.permanentSpeakerIds().empty());
}

TEST(SpeakerManagerTest, RemovalsHonourPermanenceAndTime) {
  testsupport::RecordingLog log;
  auto db = defaults();
  // All timestamps derive from this single reading, so the ages of 120 and 0 seconds do not depend
  // on how fast the test runs.
  const auto now = SpeakerClock::now();
  db.upsertSpeaker("1", std::nullopt, planar(0), 0, {}, 1, now, now - 120s, false);
  db.upsertSpeaker("2", std::nullopt, planar(1), 0, {}, 1, now, now - 120s, true);
  db.upsertSpeaker("3", std::nullopt, planar(2), 0, {}, 1, now, now, false);
  // This overload takes an idle time in seconds. Speakers 1 and 2 have both been idle for 120
  // seconds, but 2 is permanent and the flag keeps it.
  db.removeSpeakersInactive(60.0, true);
  EXPECT_EQ(db.speakerIds(), (std::vector<std::string>{"2", "3"}));
  EXPECT_TRUE(log.mentions("SpeakerManager", "Removing speaker 1 due to inactivity"));
  // This overload takes a point in time: speakers last updated before it are removed. With the
  // protection off, the idle permanent speaker 2 goes as well.
  db.removeSpeakersInactive(now - 60s, false);
  EXPECT_EQ(db.speakerIds(), (std::vector<std::string>{"3"}));
  db.removeSpeakersInactive(db.getSpeaker("3")->updatedAt, false);  // exactly at the limit stays
  EXPECT_TRUE(db.hasSpeaker("3"));

  db.makeSpeakerPermanent("3");
  db.removeSpeaker("3");
  EXPECT_TRUE(log.mentions("SpeakerManager", "Failed to remove speaker: 3 (Speaker is permanent)"));
  db.removeSpeaker("4");
  EXPECT_TRUE(log.mentions("SpeakerManager", "Failed to remove speaker: 4 (Speaker not found)"));
  // The predicate accepts every speaker, so what saves speaker 3 is its permanence. The second
  // call turns that protection off and empties the database.
  db.removeSpeakers([](const Speaker&) { return true; });
  EXPECT_TRUE(db.hasSpeaker("3"));
  db.removeSpeakers([](const Speaker&) { return true; }, false);
  EXPECT_EQ(db.speakerCount(), 0u);
  EXPECT_TRUE(log.mentions("SpeakerManager", "Removing speaker 3 based on predicate"));
}

TEST(SpeakerManagerTest, QueriesStatsAndSegmentMoves) {
  testsupport::RecordingLog log;
  auto db = defaults();
  for (const char* id : {"2", "10", "1"}) {
    db.upsertSpeaker(id, std::nullopt, planar(std::stod(id)), 1.25F, {}, 1, std::nullopt, std::nullopt, false);
  }
  // Ids are ordered as text, which puts "10" before "2". The names match the ids because none were
  // given.
  EXPECT_EQ(db.speakerIds(), (std::vector<std::string>{"1", "10", "2"}));
  EXPECT_EQ(db.getCurrentSpeakerNames(), db.speakerIds());
  EXPECT_EQ(db.findSpeakers([](const Speaker& s) { return s.id() != "10"; }), (std::vector<std::string>{"1", "2"}));

  const std::string segment = "0D9F6C36-5F1B-4C8E-9E61-3C2F4B8A1D22";
  // The raw embeddings are added directly so that the segment has a known id to move. The second
  // entry gives the destination one of its own, which shows that the moved segment is appended
  // after it.
  db.speakerDatabase.at("1").rawEmbeddings.emplace_back(segment, planar(0), SpeakerClock::now());
  db.speakerDatabase.at("2").rawEmbeddings.emplace_back("other", planar(1), SpeakerClock::now());
  const auto mainBefore = db.getSpeaker("2")->currentEmbedding;
  // Both speakers are looked up before anything moves, so a missing destination leaves the segment
  // with speaker 1.
  EXPECT_FALSE(db.reassignSegment(segment, "1", "99"));
  EXPECT_TRUE(log.mentions("SpeakerManager", "One or both speakers not found: from=1, to=99"));
  EXPECT_EQ(db.getSpeaker("1")->rawEmbeddings.size(), 1u);
  EXPECT_TRUE(db.reassignSegment(segment, "1", "2"));
  EXPECT_TRUE(log.mentions("SpeakerManager", "Reassigned segment " + segment + " from 1 to 2"));
  EXPECT_TRUE(db.getSpeaker("1")->rawEmbeddings.empty());
  EXPECT_EQ(db.getSpeaker("2")->rawEmbeddings.back().segmentId, segment);
  // Moving a segment changes the raw embeddings and leaves the destination's main embedding as it
  // was; it is not recomputed from the new list.
  EXPECT_EQ(db.getSpeaker("2")->currentEmbedding, mainBefore);
  // The segment has already left speaker 1, so repeating the move fails and returns false instead
  // of adding a duplicate.
  EXPECT_FALSE(db.reassignSegment(segment, "1", "2"));
  EXPECT_TRUE(log.mentions("SpeakerManager", "Segment " + segment + " not found in speaker 1"));

  auto stats = defaults();
  EXPECT_EQ(stats.getGlobalSpeakerStats().totalSpeakers, 0);
  stats.upsertSpeaker("a", std::nullopt, planar(0), 1.25F, {RawEmbedding("s", planar(0), {})}, 30, std::nullopt,
                      std::nullopt, false);
  stats.upsertSpeaker("b", std::nullopt, planar(1), 2.0F, {}, 10, std::nullopt, std::nullopt, false);
  const auto summary = stats.getGlobalSpeakerStats();
  EXPECT_EQ(summary.totalSpeakers, 2);
  // 1.25 + 2.0 = 3.25, which binary floating point holds exactly. The log prints one decimal, and
  // the tie rounds to the even digit, giving 3.2.
  EXPECT_FLOAT_EQ(summary.totalDuration, 3.25F);
  EXPECT_FLOAT_EQ(summary.averageConfidence, 1.0F);
  EXPECT_EQ(summary.speakersWithHistory, 1);
  EXPECT_TRUE(log.mentions("SpeakerManager",
                           "Global stats - Speakers: 2, Duration: 3.2s, Avg confidence: 2.00, With history: 1"));
}

}  // namespace
