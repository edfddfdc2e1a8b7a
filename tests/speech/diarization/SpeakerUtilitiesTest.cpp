// Speaker utilities: cosine distance, the embedding check, the assignment decision, the closest
// speaker, creation, blending, raw histories, averaging and the interval helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "speech/diarization/SpeakerUtilities.hpp"
#include "tests/support/RecordingLog.hpp"

namespace {

using namespace vocastrand::diarization;
namespace U = SpeakerUtilities;
using V = std::vector<float>;
// Exercises the stateless speaker helpers, which take embeddings and histories as arguments and
// hand back new values, optionals or a reason for refusing. Refusals show up in three ways: an
// infinite distance, an empty result, or a logged line that a RecordingLog in the test captures.
// The later cases build on the earlier ones: distance drives assignment and the closest match, the
// magnitude check guards creation and history, and the interval arithmetic has its own cases
// beside the clean-embedding computation.
constexpr float inf = std::numeric_limits<float>::infinity();

TEST(SpeakerUtilitiesTest, CosineDistanceAndItsRefusals) {
  testsupport::RecordingLog log;
  EXPECT_NEAR(U::cosineDistance(V{1, 2, 3}, V{1, 2, 3}), 0.0F, 1e-6);
  // Compared exactly: identical unit vectors must give a clean 0, not a small rounding remainder.
  EXPECT_EQ(U::cosineDistance(V{0.6F, 0.8F}, V{0.6F, 0.8F}), 0.0F);
  EXPECT_FLOAT_EQ(U::cosineDistance(V{1, 2, 3}, V{-1, -2, -3}), 2.0F);
  EXPECT_NEAR(U::cosineDistance(V{1, 0}, V{1, 1}), 1.0F - 1.0F / std::sqrt(2.0F), 1e-6);
  // Near-unit vectors use the raw dot product: 1.0005² ≈ 1.001 stays within the tolerance.
  EXPECT_FLOAT_EQ(U::cosineDistance(V{1.0004F, 0}, V{1.0004F, 0}), 1.0F - std::min(1.0004F * 1.0004F, 1.0F));
  // A vector of length 0.5 is far from unit, so the dot product 0.35 is divided by both lengths:
  // 0.35 / 0.495 is 0.7071, a distance of about 0.293.
  EXPECT_FLOAT_EQ(U::cosineDistance(V{0.5F, 0}, V{0.7F, 0.7F}), 1.0F - 0.35F / (0.5F * std::sqrt(0.98F)));
  EXPECT_EQ(U::cosineDistance(V{1, 2, 3}, V{1, 2, 3, 4}), inf);
  // The list holds just this line, so the successful distances above logged nothing.
  EXPECT_EQ(log.messages("SpeakerUtilities"), (std::vector<std::string>{"Invalid embeddings: a.count=3, b.count=4"}));
  EXPECT_EQ(U::cosineDistance(V{}, V{}), inf);
  EXPECT_EQ(U::cosineDistance(V{0, 0}, V{1, 0}), inf);
  EXPECT_TRUE(log.mentions("SpeakerUtilities", "Zero magnitude embedding detected"));
}

TEST(SpeakerUtilitiesTest, EmbeddingCheckLogsWhyItRefuses) {
  testsupport::RecordingLog log;
  // The length is sqrt(256) * 0.005 = 16 * 0.005 = 0.08, below the minimum of 0.1.
  EXPECT_FALSE(U::validateEmbedding(V(256, 0.005F), 0.1F));
  ASSERT_EQ(log.messages("SpeakerUtilities").size(), 1u);
  const std::string line = log.messages("SpeakerUtilities")[0];
  // rfind with position 0 is a prefix test. The prefix is 25 characters long, which is where the
  // number is cut out below.
  ASSERT_EQ(line.rfind("Low magnitude embedding: ", 0), 0u);
  EXPECT_NEAR(std::stod(line.substr(25)), 0.08, 1e-6);
  EXPECT_FALSE(U::validateEmbedding(V{0.1F}, 0.1F));  // exactly the minimum
  EXPECT_FALSE(U::validateEmbedding(V{}, 0.1F));
  // Comparisons with NaN are false, so a check that only refused lengths at or below the minimum
  // would let this one through.
  EXPECT_FALSE(U::validateEmbedding(V{1, std::nanf("")}, 0.1F));
  EXPECT_TRUE(log.mentions("SpeakerUtilities", "Empty embedding"));
  EXPECT_TRUE(U::validateEmbedding(V{0.2F, 0}, 0.1F));
}

TEST(SpeakerUtilitiesTest, AssignmentDecisionTable) {
  struct Case {
    float distance, duration;
    bool assign, update;
    const char* reason;
  };
  // The macOS preset, row by row: a very close match is assigned whatever its duration but updates
  // the speaker only when long enough (0.5 against 4.0 seconds). Further out, 0.4 still updates
  // while 0.5 only assigns. The last two rows fail on duration and on distance.
  const std::vector<Case> cases = {
      {0.1F, 0.5F, true, false, "Very high confidence match"},
      {0.1F, 4.0F, true, true, "Very high confidence match"},
      {0.4F, 5.0F, true, true, "Sufficient confidence and duration"},
      {0.5F, 5.0F, true, false, "Sufficient confidence and duration"},
      {0.5F, 0.5F, false, false, "Duration too short"},
      {0.7F, 9.0F, false, false, "Distance too far"},
  };
  for (const auto& c : cases) {
    const auto d = U::shouldAssignSpeaker(c.distance, c.duration, U::AssignmentConfig::macOS());
    EXPECT_EQ(d.shouldAssign, c.assign) << c.distance << " " << c.duration;
    EXPECT_EQ(d.shouldUpdate, c.update) << c.distance << " " << c.duration;
    EXPECT_EQ(d.reason, c.reason);
    // Confidence is filled in for refusals too: distance 0.7 reports 0.3.
    EXPECT_FLOAT_EQ(d.confidence, 1.0F - c.distance);
  }
  EXPECT_FALSE(U::shouldAssignSpeaker(0.6F, 5.0F, U::AssignmentConfig::iOS()).shouldAssign);
}

TEST(SpeakerUtilitiesTest, ClosestSpeakerAndCreation) {
  // Speakers a and b point the same way as the query, so they tie at distance 0 and the earlier
  // one must win; c is 45 degrees off, at about 0.293.
  const std::vector<Speaker> candidates{Speaker("a", std::nullopt, V{1, 1}), Speaker("b", std::nullopt, V{1, 1}),
                                        Speaker("c", std::nullopt, V{0, 1})};
  const auto [speaker, distance] = U::findClosestSpeaker(V{1, 1}, candidates);
  ASSERT_TRUE(speaker);
  EXPECT_EQ(speaker->id(), "a");
  EXPECT_NEAR(distance, 0.0F, 1e-6);
  const auto none = U::findClosestSpeaker(V{1, 1}, std::vector<Speaker>{});
  EXPECT_FALSE(none.first);
  EXPECT_EQ(none.second, inf);

  testsupport::RecordingLog log;
  // The result is a variant: a string with the reason, or the parameters for the new speaker.
  // Naming the wrong alternative in std::get throws and fails the test.
  const auto refused = U::validateSpeakerCreation("9", std::nullopt, 3.0F, V{1, 0}, U::AssignmentConfig::macOS());
  EXPECT_EQ(std::get<std::string>(refused), "Duration 3.0 < minimum 4.0");
  const auto params = U::validateSpeakerCreation("9", std::nullopt, 5.0F, V{3, 4}, U::AssignmentConfig::macOS());
  EXPECT_EQ(std::get<U::SpeakerCreationParams>(params).name, "Speaker 9");
  EXPECT_EQ(std::get<U::SpeakerCreationParams>(params).embedding, (V{0.6F, 0.8F}));
  // Five seconds pass the duration rule, so it is the magnitude of 0.05 that stops the creation.
  EXPECT_FALSE(U::createSpeaker("9", "x", 5.0F, V{0.05F, 0}, U::AssignmentConfig::macOS()));
  const auto lines = log.messages("SpeakerUtilities");
  // Two lines in all: the duration refusal above was only returned, not logged, while
  // createSpeaker logs the failed check and then the reason.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Low magnitude embedding: 0.05");
  EXPECT_EQ(lines[1], "Failed to create speaker: Invalid embedding: failed quality checks");
  const auto made = U::createSpeaker("9", "Nine", 5.0F, V{0, 2}, U::AssignmentConfig::macOS());
  ASSERT_TRUE(made);
  EXPECT_EQ(made->name, "Nine");
  EXPECT_EQ(made->currentEmbedding, (V{0, 1}));
}

TEST(SpeakerUtilitiesTest, BlendHistoriesAndAverages) {
  // The components come out equal only if both inputs are scaled to unit length before blending;
  // mixing them raw would give (1, 1.5).
  const auto blended = U::updateEmbedding(V{2, 0}, V{0, 3}, 0.5F);
  ASSERT_TRUE(blended);
  EXPECT_NEAR((*blended)[0], (*blended)[1], 1e-6);
  EXPECT_FALSE(U::updateEmbedding(V{1, 0}, V{1, 0, 0}, 0.5F));

  std::vector<RawEmbedding> history;
  for (int i = 0; i < 3; ++i) {
    // The recalculation flag comes on with the third entry. The grown history is returned in
    // `updated`, so each round has to carry it over.
    const auto added = U::addRawEmbedding(history, std::to_string(i), V{1, 0}, SpeakerClock::now(), 50);
    ASSERT_TRUE(added);
    EXPECT_EQ(added->shouldRecalculate, i == 2);
    history = added->updated;
  }
  EXPECT_FALSE(U::addRawEmbedding(history, "weak", V{0.01F, 0}, SpeakerClock::now(), 50));
  std::vector<RawEmbedding> full(50, RawEmbedding("old", V{1, 0}, SpeakerClock::now()));
  // The fifty copies are alike, so the first gets its own id to show which entry is dropped:
  // afterwards the front is "old" and "first" is gone.
  full[0].segmentId = "first";
  const auto capped = U::addRawEmbedding(full, "new", V{0, 1}, SpeakerClock::now(), 50);
  ASSERT_EQ(capped->updated.size(), 50u);
  EXPECT_EQ(capped->updated.front().segmentId, "old");
  EXPECT_EQ(capped->updated.back().segmentId, "new");

  // Taking out the last entry still returns it, but asks for no recalculation, since no entry is
  // left to average.
  const auto removal = U::removeRawEmbedding({RawEmbedding("x", V{1}, {})}, "x");
  EXPECT_TRUE(removal.updated.empty());
  EXPECT_TRUE(removal.removed);
  EXPECT_FALSE(removal.shouldRecalculate);

  // Twenty entries are under the limit of 50, so the second history follows the first unsorted and
  // its entries start at index 10.
  const auto mergedHistories = U::mergeSpeakers(std::vector<RawEmbedding>(10, RawEmbedding("a", V{1, 0}, {})), 1.0F,
                                                std::vector<RawEmbedding>(10, RawEmbedding("b", V{0, 1}, {})), 2.0F, 50);
  EXPECT_EQ(mergedHistories.mergedRaw.size(), 20u);
  EXPECT_EQ(mergedHistories.mergedRaw[10].segmentId, "b");
  EXPECT_FLOAT_EQ(mergedHistories.mergedDuration, 3.0F);

  // The vector of three values does not fit the other two and is left out; (1, 0) and (0, 1)
  // average to equal components.
  const auto average = U::averageEmbeddings({V{1, 0}, V{0, 1, 0}, V{0, 1}});
  ASSERT_TRUE(average);
  EXPECT_NEAR((*average)[0], 1.0F / std::sqrt(2.0F), 1e-6);
  EXPECT_NEAR((*average)[1], 1.0F / std::sqrt(2.0F), 1e-6);
  EXPECT_FALSE(U::averageEmbeddings({}));
}

TEST(SpeakerUtilitiesTest, FoldingASegmentIntoASpeaker) {
  const std::vector<RawEmbedding> history{RawEmbedding("a", V{1, 0}, {})};
  // The segment lasts 0.5 seconds, less than the minimum of 1.0 passed last, so nothing is folded
  // in.
  EXPECT_FALSE(U::updateSpeakerWithSegment(V{1, 0}, history, 2.0F, V{0, 1}, 0.5F, "s", 0.9F, 1.0F));
  // A segment of another length cannot be blended into the main embedding, but it still joins the
  // history, scaled from (0, 3) to (0, 1), and adds its 1.5 seconds.
  const auto otherLength = U::updateSpeakerWithSegment(V{1, 0, 0}, history, 2.0F, V{0, 3}, 1.5F, "s", 0.9F, 1.0F);
  ASSERT_TRUE(otherLength);
  EXPECT_FALSE(otherLength->updatedMainEmbedding);
  ASSERT_EQ(otherLength->updatedRawEmbeddings.size(), 2u);
  EXPECT_EQ(otherLength->updatedRawEmbeddings.back().embedding, (V{0, 1}));
  EXPECT_FLOAT_EQ(otherLength->updatedDuration, 3.5F);
  EXPECT_FALSE(otherLength->shouldRecalculate);
  const auto blended = U::updateSpeakerWithSegment(V{1, 0}, history, 2.0F, V{0, 3}, 1.5F, "s", 0.5F, 1.0F);
  ASSERT_TRUE(blended && blended->updatedMainEmbedding);
  EXPECT_NEAR((*blended->updatedMainEmbedding)[0], (*blended->updatedMainEmbedding)[1], 1e-6);
}

// A unit vector of 256 values along `axis`, turned by `tilt` towards axis + 1.
V direction(std::size_t axis, float tilt = 0) {
  // Two neighbouring components are written, so `axis` can be at most 254. Since cos² + sin² is 1,
  // the tilt changes the direction and not the length.
  V v(256, 0.0F);
  v[axis] = std::cos(tilt);
  v[axis + 1] = std::sin(tilt);
  return v;
}

TEST(SpeakerUtilitiesTest, CleanEmbeddingsUseSoloSpeechOfAgreeingChunks) {
  testsupport::RecordingLog log;
  DiarizationResult result;
  EXPECT_TRUE(U::cleanEmbeddingsBySpeaker(result, 1, 1, 0.3F, 0.5, 1).empty());
  EXPECT_TRUE(log.mentions("SpeakerUtilities", "cleanEmbeddingsBySpeaker needs chunk embeddings"));

  // A speaks without a break from 0 to 40, B overlaps the last five seconds, and C talks alone
  // later.
  for (double start : {0.0, 10.0, 20.0, 30.0}) result.segments.emplace_back("A", V{}, start, start + 10, 1.0F);
  result.segments.emplace_back("B", V{}, 35.0F, 50.0F, 1.0F);
  result.segments.emplace_back("C", V{}, 60.0F, 70.0F, 1.0F);
  result.segments.emplace_back("D", V{}, 36.0F, 38.0F, 1.0F);  // only ever beside A and B
  // Chunk 1 is the outlier: it is at right angles to the others, a distance of 1, while the tilted
  // ones are at most 1 - cos(0.3), about 0.045, apart.
  const std::vector<V> a{direction(0, 0.1F), direction(10), direction(0, -0.1F), direction(0, 0.2F)};
  result.chunkEmbeddings = std::vector<ChunkEmbedding>{};
  for (int k = 0; k < 4; ++k) {
    result.chunkEmbeddings->push_back({"A", k, 0, 10.0 * k, 10.0 * k + 10, a[static_cast<std::size_t>(k)], {}});
  }
  result.chunkEmbeddings->push_back({"B", 3, 1, 35, 50, direction(20), {}});
  result.chunkEmbeddings->push_back({"C", 6, 0, 60, 65, direction(30), {}});
  result.chunkEmbeddings->push_back({"C", 6, 1, 65, 70, direction(40), {}});
  result.chunkEmbeddings->push_back({"D", 3, 2, 36, 38, direction(50), {}});

  const auto clean = U::cleanEmbeddingsBySpeaker(result, 1, 1, 0.3F, 0.5, 1);
  // A: chunks 0, 2 and 3 agree with their medoid; chunk 3 has 5 clean seconds (B from 35 on).
  V expected(256, 0.0F);
  for (int k : {0, 2, 3}) {
    // Each chunk counts by its clean seconds, so the shortened chunk 3 pulls the average half as
    // hard as chunks 0 and 2.
    const float weight = k == 3 ? 5.0F : 10.0F;
    for (std::size_t i = 0; i < 256; ++i) expected[i] += weight * a[static_cast<std::size_t>(k)][i];
  }
  expected = vocastrand::diarization::VDSPOperations::l2Normalize(expected);
  ASSERT_TRUE(clean.contains("A"));
  // The agreeing chunks lie in components 0 and 1. Had the outlier been included, the
  // normalisation would have shrunk component 0 from about 0.999 to 0.93.
  for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(clean.at("A")[i], expected[i], 1e-5) << i;
  EXPECT_EQ(clean.at("B"), direction(20));  // one chunk, clean from 40 to 50
  EXPECT_FALSE(clean.contains("C"));        // two chunks too far apart
  EXPECT_FALSE(clean.contains("D"));        // never alone
  // With the duration limits at zero, D is let in although it has no second to itself.
  EXPECT_TRUE(U::cleanEmbeddingsBySpeaker(result, 0, 0, 0.3F, 0, 1).contains("D"));
  EXPECT_FALSE(U::cleanEmbeddingsBySpeaker(result, 1, 1, 0.3F, 0.5, 2).contains("B"));  // too few chunks
}

TEST(SpeakerUtilitiesTest, IntervalHelpers) {
  using I = U::Interval;
  // Overlapping and touching intervals fuse, and the empty one at 5 vanishes.
  EXPECT_EQ(U::merged({{0, 2}, {1, 3}, {3, 4}, {5, 5}}), (std::vector<I>{{0, 4}}));
  EXPECT_EQ(U::subtract({{0, 10}}, {{2, 3}, {5, 6}}), (std::vector<I>{{0, 2}, {3, 5}, {6, 10}}));
  // Shared time is split evenly: each speaker has 2 seconds alone and half of the 2 seconds from 2
  // to 4, which makes 3.
  EXPECT_EQ(U::sharedWeights({{{0, 4}}, {{2, 6}}, {}}), (std::vector<float>{3, 3, 0}));
  EXPECT_EQ(U::sharedWeights({{{0, 1}}, {{1, 2}}}), (std::vector<float>{1, 1}));
}

}  // namespace
