// Speaker-count bounds and the constrained per-chunk assignment of local speakers to centroids.
#include <gtest/gtest.h>

#include "speech/diarization/ConstrainedClusterAssignment.hpp"
#include "speech/diarization/SpeakerCountConstraints.hpp"
#include "tests/support/RecordingLog.hpp"

namespace {

using namespace vocastrand::diarization;
using std::nullopt;

// Rows follow the order of resolve: a missing minimum becomes 1, a missing maximum the embedding
// count, and the embedding count caps an exact number. Where both bounds meet, numSpeakers is
// filled in although no exact number was given: a minimum of 6 against a maximum of 4 ends as 4,
// 4, 4. Zero embeddings still resolve to one speaker.
TEST(SpeakerCountConstraintsTest, ResolveBounds) {
  struct Case {
    const char* name;
    std::int64_t embeddings;
    std::optional<std::int64_t> exact, minimum, maximum;
    SpeakerCountConstraints expected;
  };
  const std::vector<Case> cases = {
      {"nothing given", 10, nullopt, nullopt, nullopt, {nullopt, 1, 10}},
      {"one embedding", 1, nullopt, nullopt, nullopt, {1, 1, 1}},
      {"maximum only", 10, nullopt, nullopt, 4, {nullopt, 1, 4}},
      {"minimum only", 10, nullopt, 3, nullopt, {nullopt, 3, 10}},
      {"exact zero", 10, 0, nullopt, nullopt, {1, 1, 1}},
      {"exact wins over bounds", 10, 3, 1, 8, {3, 3, 3}},
      {"exact capped by embeddings", 3, 5, nullopt, nullopt, {3, 3, 3}},
      {"minimum above maximum", 10, nullopt, 6, 4, {4, 4, 4}},
      {"no embeddings", 0, nullopt, nullopt, nullopt, {1, 1, 1}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SpeakerCountConstraints::resolve(c.embeddings, c.exact, c.minimum, c.maximum), c.expected) << c.name;
  }
}

TEST(SpeakerCountConstraintsTest, ContradictoryBoundsAreLogged) {
  testsupport::RecordingLog log;
  // The return values are dropped because the messages are what is tested. The second call has no
  // contradiction, so it adds one line and the log holds three in all.
  SpeakerCountConstraints::resolve(10, nullopt, 6, 4);
  SpeakerCountConstraints::resolve(10, nullopt, nullopt, 4);
  EXPECT_EQ(log.messages("SpeakerCountConstraints"),
            (std::vector<std::string>{"minSpeakers (6) > maxSpeakers (4); clamping minSpeakers to 4",
                                      "Resolved constraints: numSpeakers=4, min=4, max=4",
                                      "Resolved constraints: numSpeakers=nil, min=1, max=4"}));
}

TEST(ConstrainedClusterAssignmentTest, LocalSpeakersOfAChunkGetDistinctCentroids) {
  // Chunk 7: both local speakers score highest on centroid 0; the total decides who keeps it.
  // Chunk 2 (rows interleaved with chunk 7): three local speakers, two centroids.
  const std::vector<std::vector<double>> scores = {
      {0.9, 0.8}, {0.2, 0.9}, {0.95, 0.1}, {0.6, 0.5}, {0.1, 0.3}, {0.7, 0.0},
  };
  const std::vector<std::int64_t> chunks = {7, 2, 7, 2, 2, 9};
  // For chunk 7, rows 0 and 2 on centroids 1 and 0 total 0.8 + 0.95 = 1.75, against 0.9 + 0.1 =
  // 1.0 the other way. In chunk 2, rows 1 and 3 total 1.5, the best pair, so row 4 goes without a
  // centroid and gets -2. Chunk 9 may use centroid 0 again, as distinctness holds within a chunk.
  EXPECT_EQ(ConstrainedClusterAssignment::assign(scores, chunks), (std::vector<std::int64_t>{1, 1, 0, 0, -2, 0}));
  EXPECT_EQ(ConstrainedClusterAssignment::assign({}, {}), std::vector<std::int64_t>{});
  EXPECT_THROW(ConstrainedClusterAssignment::assign(scores, {1}), std::invalid_argument);
}

}  // namespace
