// Reconstruction of speaker turns from clustered windows: votes and averaged activations, speaker
// counts rounded halves to even, the frame grid rounded halves away from zero, the choice of
// clusters per frame, zero-vote runs and their re-embedding through a fake span embedder, merging,
// minimum durations, exclusive overlaps and the speaker database.
#include "speech/diarization/OfflineReconstruction.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "speech/diarization/ZeroVoteReembedder.hpp"
#include "tests/support/RecordingLog.hpp"

namespace {

using namespace vocastrand::diarization;
using Rows = std::vector<std::vector<double>>;
using Labels = std::vector<std::vector<std::int64_t>>;

// A segment as (speaker, start, end, quality), for comparing lists.
struct Turn {
  std::string speaker;
  float start;
  float end;
  float quality;
};

// Compares turn by turn, so the order of the segments matters as well as their content. The size
// check is fatal because the loop indexes both lists; it returns from this helper only, and the
// calling test carries on. Speakers must match exactly, while times and quality may differ by
// 1e-5, since they are floats that come out of frame arithmetic.
void expectTurns(const std::vector<TimedSpeakerSegment>& segments, const std::vector<Turn>& expected,
                 const std::string& name) {
  ASSERT_EQ(segments.size(), expected.size()) << name;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(segments[i].speakerId, expected[i].speaker) << name << " turn " << i;
    EXPECT_NEAR(segments[i].startTimeSeconds, expected[i].start, 1e-5) << name << " turn " << i;
    EXPECT_NEAR(segments[i].endTimeSeconds, expected[i].end, 1e-5) << name << " turn " << i;
    EXPECT_NEAR(segments[i].qualityScore, expected[i].quality, 1e-5) << name << " turn " << i;
  }
}

// No minimum durations, no merge gap, overlaps kept: the raw turns.
OfflineDiarizerConfig rawConfig() {
  // Everything not set here keeps its default. The case with a missing offset depends on that: it
  // expects the second window to start at 10 s.
  OfflineDiarizerConfig config;
  config.embedding.minSegmentDurationSeconds = 0.0;
  config.segmentation.minDurationOn = 0.0;
  config.segmentation.minDurationOff = 0.0;
  config.postProcessing.minGapDurationSeconds = 0.0;
  config.postProcessing.exclusiveSegments = false;
  return config;
}

// Windows of `frames` frames with the given per-chunk frame x local-speaker weights.
SegmentationOutput segmentation(std::vector<std::vector<std::vector<float>>> weights, std::vector<double> offsets,
                                double frameDuration) {
  SegmentationOutput output;
  // The chunk count comes from the weights and not from the offsets, so a test can pass fewer
  // offsets than chunks. The frame and speaker counts are read from the first chunk and its first
  // frame, so neither may be empty.
  output.numChunks = static_cast<std::int64_t>(weights.size());
  output.numFrames = static_cast<std::int64_t>(weights[0].size());
  output.numSpeakers = static_cast<std::int64_t>(weights[0][0].size());
  for (const auto& chunk : weights) output.speakerWeights.emplace_back(chunk);
  output.chunkOffsets = std::move(offsets);
  output.frameDuration = frameDuration;
  return output;
}

// One local speaker active (weight w) on the frames in [from, to) of an n-frame window.
std::vector<std::vector<float>> activeFrames(std::size_t n,
                                             std::vector<std::tuple<std::size_t, std::size_t, float>> spans,
                                             std::size_t speakers = 1, std::size_t speaker = 0) {
  std::vector<std::vector<float>> frames(n, std::vector<float>(speakers, 0.0F));
  for (const auto& [from, to, weight] : spans) {
    // A plain assignment, so where spans overlap the later one wins. Frames outside the spans keep
    // weight 0, which is silence.
    for (std::size_t f = from; f < to; ++f) frames[f][speaker] = weight;
  }
  return frames;
}

// Orthogonal unit vectors keep the clusters fully distinct. Cluster k is reported as speaker "S"
// followed by k + 1, so label 0 comes out as S1.
const Rows twoCentroids = {{1.0, 0.0}, {0.0, 1.0}};
const Rows threeCentroids = {{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}};

TEST(OfflineReconstructionTest, Goldens) {
  struct Case {
    const char* name;
    SegmentationOutput segmentation;
    Labels hardClusters;
    Rows centroids;
    std::vector<Turn> expected;
  };
  // Worked numbers for the rounding case: the frame weights sum to 1.5, 2.5 and 0.5, which give 2,
  // 2 and 0 talkers. S2 then holds frames 0 and 1 with quality (0.5 + 1.0) / 2 = 0.75, and S3 gets
  // no turn, as its 0.5 in frame 1 ranks third. In the grid case the offset 0.25 s over 0.5 s
  // frames is 0.5, which becomes frame 1, so the turn starts at 0.5 s.
  const std::vector<Case> cases = {
      {"two windows agree: the mean of their maxima",
       segmentation({{{1.0F}, {1.0F}}, {{0.5F}, {0.5F}}}, {0.0, 0.0}, 0.5),
       {{0}, {0}},
       twoCentroids,
       {{"S1", 0.0F, 1.0F, 0.75F}}},
      {"1.5 rounds to 2, 2.5 to 2 and 0.5 to 0",
       segmentation({{{1.0F, 0.5F, 0.0F}, {1.0F, 1.0F, 0.5F}, {0.5F, 0.0F, 0.0F}}}, {0.0}, 1.0),
       {{0, 1, 2}},
       threeCentroids,
       {{"S1", 0.0F, 2.0F, 1.0F}, {"S2", 0.0F, 2.0F, 0.75F}}},
      {"grid frames round halves away from zero",
       segmentation({{{1.0F}}}, {0.25}, 0.5),
       {{1}},
       twoCentroids,
       {{"S2", 0.5F, 1.0F, 1.0F}}},
      {"a missing offset is the window index times the window length",
       segmentation({{{0.0F}, {0.0F}}, {{1.0F}, {1.0F}}}, {0.0}, 0.5),
       {{0}, {1}},
       twoCentroids,
       {{"S2", 10.0F, 11.0F, 1.0F}}},
      {"unlabelled talker: a zero-vote frame goes to cluster 0",
       segmentation({{{1.0F}, {1.0F}}}, {0.0}, 0.5),
       {{-2}},
       twoCentroids,
       {{"S1", 0.0F, 1.0F, 0.0F}}},
      {"a chunk without labels counts as unlabelled",
       segmentation({{{1.0F}, {1.0F}}}, {0.0}, 0.5),
       {},
       twoCentroids,
       {{"S1", 0.0F, 1.0F, 0.0F}}},
      {"two talkers, one vote: the lowest unvoted cluster joins",
       segmentation({{{1.0F, 1.0F}}}, {0.0}, 1.0),
       {{2, -2}},
       threeCentroids,
       {{"S1", 0.0F, 1.0F, 0.0F}, {"S3", 0.0F, 1.0F, 1.0F}}},
      {"voted clusters first (equal sums in cluster order), then the unvoted ones from cluster 0",
       segmentation({{{1.0F, 1.0F, 1.0F}}}, {0.0}, 1.0),
       {{3, 1, -2}},
       {{1.0, 0.0}, {0.0, 1.0}, {1.0, 1.0}, {1.0, -1.0}},
       {{"S1", 0.0F, 1.0F, 0.0F}, {"S2", 0.0F, 1.0F, 1.0F}, {"S4", 0.0F, 1.0F, 1.0F}}},
      {"no centroids: one voting column", segmentation({{{1.0F}}}, {0.0}, 1.0), {{0}}, {}, {{"S1", 0.0F, 1.0F, 1.0F}}},
  };
  for (const auto& c : cases) {
    const OfflineReconstruction reconstruction(rawConfig());
    expectTurns(reconstruction.buildSegments(c.segmentation, c.hardClusters, c.centroids), c.expected, c.name);
  }
}

TEST(OfflineReconstructionTest, SegmentsCarryTheirCentroidAndFreshIds) {
  const OfflineReconstruction reconstruction(rawConfig());
  // Frame 0 has the first speaker alone, frame 1 is silent and frame 2 has both. That makes three
  // turns: S1 at 0-1 s, then S1 and S2 at 2-3 s, with the lower cluster first where the starts are
  // equal.
  const auto segments = reconstruction.buildSegments(
      segmentation({{{1.0F, 0.0F}, {0.0F, 0.0F}, {1.0F, 1.0F}}}, {0.0}, 1.0), {{0, 1}}, {{0.5, 0.25}, {-1.0, 2.0}});
  ASSERT_EQ(segments.size(), 3u);
  // Exact equality works because these centroid values have exact float forms, so narrowing from
  // double loses nothing.
  EXPECT_EQ(segments[0].embedding, (std::vector<float>{0.5F, 0.25F}));
  EXPECT_EQ(segments[2].speakerId, "S2");
  EXPECT_EQ(segments[2].embedding, (std::vector<float>{-1.0F, 2.0F}));
  // Both turns belong to S1, so the id must be made per turn and not per speaker.
  EXPECT_NE(segments[0].id, segments[1].id);
  // A label beyond the centroids votes for nothing; the frame's talker is then unvoted.
  const auto beyond = reconstruction.buildSegments(segmentation({{{1.0F}}}, {0.0}, 1.0), {{5}}, {{0.5, 0.25}});
  ASSERT_EQ(beyond.size(), 1u);
  EXPECT_EQ(beyond[0].speakerId, "S1");
}

TEST(OfflineReconstructionTest, DegenerateSegmentationGivesNoTurns) {
  const OfflineReconstruction reconstruction(rawConfig());
  auto noChunks = segmentation({{{1.0F}}}, {0.0}, 0.5);
  // Only the count is cleared and the weights stay filled, so the result has to follow the count
  // fields and not the sizes of the vectors.
  noChunks.numChunks = 0;
  auto noFrames = segmentation({{{1.0F}}}, {0.0}, 0.5);
  noFrames.numFrames = 0;
  auto noDuration = segmentation({{{1.0F}}}, {0.0}, 0.0);
  // NaN makes every ordered comparison false, so a test for a duration at or below zero would let
  // it through. This input keeps such a check honest.
  auto nanDuration = segmentation({{{1.0F}}}, {0.0}, std::numeric_limits<double>::quiet_NaN());
  for (const auto& input : {noChunks, noFrames, noDuration, nanDuration}) {
    EXPECT_TRUE(reconstruction.buildSegments(input, {{0}}, twoCentroids).empty());
  }
}

TEST(OfflineReconstructionTest, TurnsMergeAcrossGapsUpToTheThreshold) {
  // Frames 0-9 (weight 0.8) and 12-19 (weight 0.6) at 0.1 s: turns 0.0-1.0 and 1.2-2.0.
  const auto input = segmentation({activeFrames(20, {{0, 10, 0.8F}, {12, 20, 0.6F}})}, {0.0}, 0.1);
  struct Case {
    double minGap;
    double minDurationOff;
    std::vector<Turn> expected;
  };
  // The quality of a merged turn is the mean weighted by duration: (1.0 * 0.8 + 0.8 * 0.6) / 1.8,
  // about 0.711. The divisor is the 1.8 s of speech, not the 2.0 s that the merged turn spans, so
  // the silent gap does not lower the quality.
  const float merged = (1.0F * 0.8F + 0.8F * 0.6F) / 1.8F;
  // The silence lasts 0.2 s. A limit of 0.1 s leaves two turns, and 0.5 s joins them whichever of
  // the two settings carries it.
  const std::vector<Case> cases = {
      {0.1, 0.0, {{"S1", 0.0F, 1.0F, 0.8F}, {"S1", 1.2F, 2.0F, 0.6F}}},
      {0.5, 0.0, {{"S1", 0.0F, 2.0F, merged}}},
      {0.0, 0.5, {{"S1", 0.0F, 2.0F, merged}}},  // the larger of the two gaps counts
  };
  for (const auto& c : cases) {
    auto config = rawConfig();
    config.postProcessing.minGapDurationSeconds = c.minGap;
    config.segmentation.minDurationOff = c.minDurationOff;
    expectTurns(OfflineReconstruction(config).buildSegments(input, {{0}}, twoCentroids), c.expected,
                "gap " + std::to_string(c.minGap) + " / " + std::to_string(c.minDurationOff));
  }
}

TEST(OfflineReconstructionTest, OnlyNeighboursInStartOrderMerge) {
  // S1 talks 0.0-1.0 and 1.4-2.0; S2 starts between them at 1.2.
  auto weights = activeFrames(20, {{0, 10, 1.0F}, {14, 20, 1.0F}}, 2, 0);
  // The second speaker covers frames 12-17, so it overlaps the first on frames 14-17. Both turns
  // keep that overlap because the raw configuration does not make turns exclusive.
  for (std::size_t f = 12; f < 18; ++f) weights[f][1] = 1.0F;
  auto config = rawConfig();
  // The gap between the two S1 turns is 0.4 s, well under this limit. They stay apart only because
  // the S2 turn, starting at 1.2 s, sorts between them.
  config.postProcessing.minGapDurationSeconds = 1.0;
  expectTurns(OfflineReconstruction(config).buildSegments(segmentation({weights}, {0.0}, 0.1), {{0, 1}}, twoCentroids),
              {{"S1", 0.0F, 1.0F, 1.0F}, {"S2", 1.2F, 1.8F, 1.0F}, {"S1", 1.4F, 2.0F, 1.0F}}, "interleaved");
}

TEST(OfflineReconstructionTest, DefaultConfigurationDropsShortTurnsAndCutsOverlaps) {
  // S1 0.0-3.0, S2 2.0-5.0 (overlapping 1 s), S2 again 7.0-7.5 (too short).
  auto weights = activeFrames(80, {{0, 30, 1.0F}}, 2, 0);
  for (std::size_t f = 20; f < 50; ++f) weights[f][1] = 1.0F;
  for (std::size_t f = 70; f < 75; ++f) weights[f][1] = 1.0F;
  const OfflineReconstruction reconstruction(OfflineDiarizerConfig::defaultConfig);
  const auto segments = reconstruction.buildSegments(segmentation({weights}, {0.0}, 0.1), {{0, 1}}, twoCentroids);
  // The overlap from 2.0 to 3.0 s stays with S1, the earlier turn, and S2 now starts at 3.0 s. S2
  // keeps 2 of its 3 seconds, and its quality shrinks by the same share, from 1.0 to 2/3. The turn
  // at 7.0 s lasts 0.5 s and is gone.
  expectTurns(segments, {{"S1", 0.0F, 3.0F, 1.0F}, {"S2", 3.0F, 5.0F, 2.0F / 3.0F}}, "exclusive");

  // Without exclusive turns the overlap stays; a turn of one second exactly is kept.
  auto config = OfflineDiarizerConfig::defaultConfig;
  config.postProcessing.exclusiveSegments = false;
  // Frames 0-9 last 1.0 s and frames 40-48 last 0.9 s, one frame apart in length, which puts the
  // two turns on either side of the default minimum.
  auto shortTurns = activeFrames(80, {{0, 10, 1.0F}, {40, 49, 1.0F}});
  expectTurns(OfflineReconstruction(config).buildSegments(segmentation({shortTurns}, {0.0}, 0.1), {{0}}, twoCentroids),
              {{"S1", 0.0F, 1.0F, 1.0F}}, "minimum duration");
  // A speaker whose every turn is too short is absent from the database too.
  const auto database = OfflineReconstruction::buildSpeakerDatabase(segments);
  EXPECT_EQ(database.size(), 2u);
  const auto onlyShort = reconstruction.buildSegments(
      segmentation({activeFrames(80, {{70, 75, 1.0F}}, 2, 1)}, {0.0}, 0.1), {{0, 1}}, twoCentroids);
  EXPECT_TRUE(OfflineReconstruction::buildSpeakerDatabase(onlyShort).empty());
}

TEST(OfflineReconstructionTest, SpeakerDatabaseIsTheMeanEmbeddingPerSpeaker) {
  // The durations differ widely on purpose of the check: the S1 turns last 10 s and 0.5 s, yet the
  // expected mean is the plain ((1 + 3) / 2, (2 + 0) / 2) = (2, 1). Weighting by duration would
  // give about (1.10, 1.90).
  const std::vector<TimedSpeakerSegment> segments = {
      {"S1", {1.0F, 2.0F}, 0.0F, 10.0F, 1.0F},
      {"S2", {5.0F, 5.0F}, 1.0F, 2.0F, 1.0F},
      {"S1", {3.0F, 0.0F}, 11.0F, 11.5F, 1.0F},
  };
  const auto database = OfflineReconstruction::buildSpeakerDatabase(segments);
  EXPECT_EQ(database, (std::map<std::string, std::vector<float>>{{"S1", {2.0F, 1.0F}}, {"S2", {5.0F, 5.0F}}}));
  EXPECT_TRUE(OfflineReconstruction::buildSpeakerDatabase({}).empty());
}

// A fake span embedder: records its calls and answers with a fixed embedding (or none).
struct FakeEmbedder {
  // An empty optional plays the part of an embedding that could not be computed.
  std::optional<std::vector<float>> answer;
  std::vector<std::pair<double, double>> calls;
  SpanEmbedder function() {
    // The callback holds a pointer to this object, so the fake must stay alive and in place for as
    // long as the returned function may be called.
    return [this](double start, double end) {
      calls.emplace_back(start, end);
      return answer;
    };
  }
};

TEST(OfflineReconstructionTest, ZeroVoteRunsAreReembedded) {
  // An unlabelled talker on frames 2-9 (0.4-2.0 s at 0.2 s) and a labelled one on frames 0-1.
  auto weights = activeFrames(12, {{2, 10, 1.0F}}, 2, 0);
  weights[0][1] = weights[1][1] = 1.0F;
  const auto input = segmentation({weights}, {0.0}, 0.2);
  // Local speaker 0 carries the label -2 and so votes for nothing, which makes frames 2-9 a
  // zero-vote run. Local speaker 1 votes for cluster 0.
  const Labels labels = {{-2, 0}};
  auto config = rawConfig();
  config.zeroVoteReembed.enabled = true;
  config.zeroVoteReembed.minDurationSeconds = 0.4;

  struct Case {
    const char* name;
    std::optional<std::vector<float>> answer;
    std::string speaker;
    std::string message;
  };
  // For the first answer the length is sqrt(0.01 + 4) = 2.0025, so the cosines are 0.1 / 2.0025 =
  // 0.050 and 2 / 2.0025 = 0.999, and cluster 1 wins. The third answer has three values against
  // centroids of two, so no cosine can be formed and the run is treated like a failed embedding.
  const std::vector<Case> cases = {
      {"assigned", std::vector<float>{0.1F, 2.0F}, "S2",
       "Zero-vote re-embed [0.40s\u20132.00s]: assigned S2 (cosines [0.050, 0.999])"},
      {"no embedding", std::nullopt, "S1",
       "Zero-vote re-embed [0.40s\u20132.00s]: embedding failed; keeping tie-break assignment"},
      {"unassignable embedding", std::vector<float>{1.0F, 2.0F, 3.0F}, "S1",
       "Zero-vote re-embed [0.40s\u20132.00s]: embedding failed; keeping tie-break assignment"},
  };
  for (const auto& c : cases) {
    // A new log for each case, made before the call, so that a message left by an earlier case
    // cannot satisfy this one.
    testsupport::RecordingLog log;
    FakeEmbedder embedder{c.answer, {}};
    const auto segments = OfflineReconstruction(config).buildSegments(input, labels, twoCentroids, embedder.function());
    // Fatal, because the next checks read the first call.
    ASSERT_EQ(embedder.calls.size(), 1u) << c.name;
    EXPECT_NEAR(embedder.calls[0].first, 0.4, 1e-12) << c.name;
    EXPECT_NEAR(embedder.calls[0].second, 2.0, 1e-12) << c.name;
    if (c.speaker == "S2") {
      // The run moves to S2 but still has no votes, hence quality 0. S1 keeps just its two
      // labelled frames.
      expectTurns(segments, {{"S1", 0.0F, 0.4F, 1.0F}, {"S2", 0.4F, 2.0F, 0.0F}}, c.name);
    } else {
      // The tie-break puts the run in cluster 0, where it joins the labelled frames next to it.
      // The activation averages 2 frames of 1.0 and 8 of 0.0, which is 0.2.
      expectTurns(segments, {{"S1", 0.0F, 2.0F, 0.2F}}, c.name);
    }
    EXPECT_TRUE(log.mentions("OfflineReconstruction", c.message)) << c.name;
  }

  // Disabled, or a run shorter than the minimum: the embedder is never asked.
  for (const auto& [enabled, minimum] : std::vector<std::pair<bool, double>>{{false, 0.4}, {true, 1.7}}) {
    auto quiet = config;
    quiet.zeroVoteReembed.enabled = enabled;
    quiet.zeroVoteReembed.minDurationSeconds = minimum;
    FakeEmbedder embedder{std::vector<float>{0.0F, 1.0F}, {}};
    OfflineReconstruction(quiet).buildSegments(input, labels, twoCentroids, embedder.function());
    EXPECT_TRUE(embedder.calls.empty()) << enabled << " " << minimum;
  }
}

TEST(ZeroVoteReembedderTest, DetectRuns) {
  // Counts and sums of 8 frames over 2 clusters: zero-vote frames are 1, 2, 3 and 6.
  const std::vector<std::int64_t> counts = {1, 1, 1, 1, 2, 1, 1, 0};
  // Laid out as frame * 2 + cluster, so the 1e-9 at index 11 is frame 5, cluster 1, and even that
  // tiny vote ends a run. Frame 4 has no votes either, but its count is 2, and frame 7 has count
  // 0: a frame needs a count of exactly 1 to belong to a run.
  const std::vector<double> sums = {0.5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1e-9, 0, 0, 0, 0};
  using Range = ZeroVoteReembedder::FrameRange;
  // Ranges are half-open, so {1, 4} covers frames 1 to 3.
  EXPECT_EQ(ZeroVoteReembedder::detectRuns(counts, sums, 2, 0.1, 0.0), (std::vector<Range>{{1, 4}, {6, 7}}));
  // Frames 1-3 last 0.3 s and stay. Frame 6 alone lasts 0.1 s, below the minimum of 0.2 s.
  EXPECT_EQ(ZeroVoteReembedder::detectRuns(counts, sums, 2, 0.1, 0.2), (std::vector<Range>{{1, 4}}));
  EXPECT_TRUE(ZeroVoteReembedder::detectRuns(counts, sums, 2, 0.0, 0.0).empty());
  // Only frames present in both inputs count.
  EXPECT_EQ(ZeroVoteReembedder::detectRuns(counts, std::vector<double>(sums.begin(), sums.begin() + 6), 2, 0.1, 0.0),
            (std::vector<Range>{{1, 3}}));
}

TEST(ZeroVoteReembedderTest, Assignment) {
  const Rows centroids = {{1, 0}, {0, 1}, {1, 1}};
  // The cosine to {1, 1} is 1, and to each axis it is sqrt(0.5). Length plays no part: the
  // embedding is twice as long as the third centroid and still matches it fully.
  const auto chosen = ZeroVoteReembedder::assignment(std::vector<double>{2, 2}, centroids);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->index, 2);
  ASSERT_EQ(chosen->similarities.size(), 3u);
  EXPECT_NEAR(chosen->similarities[0], std::sqrt(0.5), 1e-12);
  // Equal similarity: the first centroid wins.
  EXPECT_EQ(ZeroVoteReembedder::assignment(std::vector<double>{1, 1}, {{1, 0}, {0, 1}})->index, 0);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Refused {
    const char* name;
    std::vector<double> embedding;
    Rows centroids;
  };
  // One unusable centroid refuses the whole assignment. In the cases with another length and with
  // a zero centroid, the first centroid would have matched perfectly, yet no choice is returned.
  const std::vector<Refused> refused = {
      {"empty embedding", {}, centroids},
      {"no centroids", {1, 0}, {}},
      {"NaN in the embedding", {nan, 1}, centroids},
      {"infinity in the embedding", {std::numeric_limits<double>::infinity(), 1}, centroids},
      {"centroid of another length", {1, 0}, {{1, 0}, {1, 0, 0}}},
      {"zero centroid", {1, 0}, {{1, 0}, {0, 0}}},
      {"zero embedding", {0, 0}, centroids},
  };
  for (const auto& r : refused) EXPECT_FALSE(ZeroVoteReembedder::assignment(r.embedding, r.centroids)) << r.name;
}

}  // namespace
