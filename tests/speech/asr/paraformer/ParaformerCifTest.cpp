// Continuous integrate-and-fire and the timestamp placement of the Paraformer recognizer as pure
// functions: the fire frames and embeddings of scripted alphas, the helpers of the energy
// placement, the default placement of very short audio, and the merge of "@@" pieces.
#include "speech/asr/paraformer/ParaformerCif.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "speech/asr/paraformer/ParaformerTimestamps.hpp"

namespace {

using namespace vocastrand::asr::paraformer;
namespace T = ParaformerTimestamps;

FloatRows rowsOf(const std::vector<std::vector<float>>& rows) {
  FloatRows out;
  out.count = static_cast<std::int64_t>(rows.size());
  out.width = rows.empty() ? 0 : static_cast<std::int64_t>(rows.front().size());
  for (const auto& row : rows) out.values.insert(out.values.end(), row.begin(), row.end());
  return out;
}

// a·x + b·y (+ c·z), element by element.
std::vector<float> mix(const std::vector<std::pair<float, std::vector<float>>>& terms) {
  std::vector<float> out(terms.front().second.size(), 0.0F);
  for (const auto& [weight, row] : terms) {
    for (std::size_t k = 0; k < out.size(); ++k) out[k] += weight * row[k];
  }
  return out;
}

void expectRowNear(const std::vector<float>& actual, const std::vector<float>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t k = 0; k < actual.size(); ++k) EXPECT_NEAR(actual[k], expected[k], 1e-5) << "element " << k;
}

TEST(ParaformerCif, AlphasFireWhereTheirSumReachesOneWithTheTailClosingTheLastToken) {
  const std::vector<float> r0 = {1, 2, 3}, r1 = {-4, 0.5F, 8}, r2 = {0.25F, -1, 2};
  const std::vector<float> zero(3, 0.0F);
  struct Case {
    const char* name;
    std::vector<std::vector<float>> rows;
    std::vector<float> alphas;
    std::vector<std::int64_t> fireFrames;
    std::vector<std::vector<float>> embeds;
  };
  const std::vector<Case> cases = {
      {"0.6 three times", {r0, r1, r2}, {0.6F, 0.6F, 0.6F}, {1, 3},
       {mix({{0.6F, r0}, {0.4F, r1}}), mix({{0.2F, r1}, {0.6F, r2}})}},
      {"below one with the tail", {r0, r1}, {0.3F, 0.2F}, {}, {}},
      {"a remainder fires in the next step", {r0, r1}, {2.5F, 0.2F}, {0, 1, 2},
       {r0, mix({{1.5F, r0}, {-0.5F, r1}}), mix({{0.7F, r1}})}},
      {"exactly one per frame", {r0, r1, r2}, {1.0F, 1.0F, 1.0F}, {0, 1, 2}, {r0, r1, r2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CifResult result = ParaformerCif::integrateAndFireWithFireFrames(rowsOf(c.rows), c.alphas);
    EXPECT_EQ(result.fireFrames, c.fireFrames);
    ASSERT_EQ(result.embeds.count, static_cast<std::int64_t>(c.embeds.size()));
    EXPECT_EQ(result.embeds.width, 3);
    for (std::size_t i = 0; i < c.embeds.size(); ++i) expectRowNear(result.embeds.rowVector(static_cast<std::int64_t>(i)), c.embeds[i]);
  }
  const CifResult none = ParaformerCif::integrateAndFireWithFireFrames(FloatRows{}, std::vector<float>{});
  EXPECT_EQ(none.embeds.count, 0);
  EXPECT_EQ(none.embeds.width, 512);
  EXPECT_THROW(ParaformerCif::integrateAndFireWithFireFrames(rowsOf({r0, r1}), std::vector<float>{0.5F}),
               std::invalid_argument);
}

TEST(ParaformerTimestamps, HelpersFollowTheirRules) {
  // One index per value; 1.0 (not the threshold) is taken off, so 2.5 fires again at the next value.
  EXPECT_EQ(T::cifWoHiddenFireIndices(std::vector<float>{0.5F, 0.5F, 2.5F, 0.0F, 0.1F}, 0.9999F),
            (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(T::cifWoHiddenFireIndices(std::vector<float>{0.99995F}, 0.9999F), (std::vector<std::int64_t>{0}));

  std::vector<float> audio(330, 0.0F);
  for (std::size_t i = 0; i < 160; ++i) audio[i] = (i % 2 == 0) ? 0.5F : -0.5F;
  for (std::size_t i = 160; i < 320; ++i) audio[i] = 0.25F;
  EXPECT_EQ(T::energyEnvelope(audio, 16000, 0.01), (std::vector<float>{0.5F, 0.25F}));  // the partial frame dropped
  EXPECT_TRUE(T::energyEnvelope(std::vector<float>(160, 1.0F), 16000, 0.01).empty());
  EXPECT_EQ(T::energyEnvelope(std::vector<float>(3, 2.0F), 100, 0.001).size(), 3U);  // hop at least 1

  EXPECT_EQ(T::smooth(std::vector<float>{3, 6, 9, 0}, 3), (std::vector<float>{4.5F, 6, 5, 4.5F}));
  EXPECT_EQ(T::smooth(std::vector<float>{3, 6, 9}, 3), (std::vector<float>{3, 6, 9}));  // window not below the count
  EXPECT_EQ(T::smooth(std::vector<float>{3, 6}, 1), (std::vector<float>{3, 6}));

  EXPECT_EQ(T::percentile(std::vector<float>{}, 0.5), 0.0F);
  EXPECT_EQ(T::percentile(std::vector<float>{5, 1, 4, 2, 3}, 0.1), 1.0F);   // index 0.4 -> 0
  EXPECT_EQ(T::percentile(std::vector<float>{5, 1, 4, 2, 3}, 0.5), 3.0F);   // index 2
  EXPECT_EQ(T::percentile(std::vector<double>{0.3, 0.1, 0.2, 0.4}, 0.5), 0.2);  // index 1.5 -> 1
  EXPECT_EQ(T::percentile(std::vector<double>{0.3, 0.1}, 7.0), 0.3);          // clamped
}

TEST(ParaformerTimestamps, AudioOfAHopOrLessPlacesEveryTokenAfterThePreviousOne) {
  // Twelve upsampled weights of 0.25 and the tail: fires at steps 3, 7 and 11 (0.06, 0.14, 0.22 s),
  // one per piece and the closing one, so nothing is rescaled.
  for (const std::size_t samples : {std::size_t{0}, std::size_t{100}, std::size_t{160}}) {
    SCOPED_TRACE(samples);
    const std::vector<float> audio(samples, 0.5F);
    const double seconds = static_cast<double>(samples) / 16000.0;
    const auto tokens = T::placeTokens({"a", "b"}, std::vector<float>(4, 0.25F), audio);
    ASSERT_EQ(tokens.size(), 2U);
    EXPECT_EQ(tokens[0].startTime, 0.0);
    EXPECT_DOUBLE_EQ(tokens[0].endTime, std::min(0.1, seconds));
    EXPECT_EQ(tokens[1].startTime, tokens[0].endTime);
    EXPECT_DOUBLE_EQ(tokens[1].endTime, std::min(tokens[0].endTime + 0.1, seconds));
  }
  EXPECT_TRUE(T::placeTokens({}, std::vector<float>(4, 0.25F), std::vector<float>(100)).empty());
  // No alphas: the tail alone, rescaled to 2.0, fires once; fewer than two fires place nothing.
  EXPECT_TRUE(T::placeTokens({"a"}, std::vector<float>{}, std::vector<float>(100)).empty());
}

TEST(ParaformerTimestamps, ATokenTakesTheLoudRunNearestItsFireTime) {
  // One piece over 0.5 s of audio: upsampled steps 12..14 of weight 1 fire three times; rescaled to
  // the two fires one piece needs, they fire at step 13 (0.26 s, target a + b = 52) and the tail
  // at step 24. The smoothed envelope rises one energy frame early and falls one frame late.
  std::vector<float> alphas(8, 0.0F);
  alphas[4] = 1.0F;
  struct Case {
    const char* name;
    std::vector<std::pair<std::size_t, std::size_t>> loud;  // sample ranges at 0.5
    double start, end;
  };
  const std::vector<Case> cases{
      {"one run", {{3200, 4800}}, 0.19, 0.30},
      // Frames 9..15 and 37..43 lie 28 from the target on either side: the earlier run wins.
      {"two runs equally close", {{1600, 2400}, {6080, 6880}}, 0.09, 0.15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> audio(8000, 0.0F);
    for (const auto& [from, to] : c.loud) std::fill(audio.begin() + static_cast<std::ptrdiff_t>(from),
                                                    audio.begin() + static_cast<std::ptrdiff_t>(to), 0.5F);
    const auto tokens = T::placeTokens({"x"}, alphas, audio);
    ASSERT_EQ(tokens.size(), 1U);
    EXPECT_DOUBLE_EQ(tokens[0].startTime, c.start);
    EXPECT_DOUBLE_EQ(tokens[0].endTime, c.end);
  }
}

TEST(ParaformerTimestamps, ContinuationPiecesMergeIntoOneSegment) {
  const std::vector<PlacedToken> tokens = {{"中", 0.10, 0.30}, {"hel@@", 0.30, 0.50}, {"\u2581lo", 0.50, 0.70}, {"文", 0.70, 0.90}};
  EXPECT_EQ(T::mergeSegments(tokens), (std::vector<TimestampedSegment>{
                                          {0.10, 0.30, "中"}, {0.30, 0.70, "hello"}, {0.70, 0.90, "文"}}));
  EXPECT_EQ(T::mergeSegments({{"a@@", 0.0, 0.2}, {"b@@", 0.2, 0.4}, {"c", 0.4, 0.6}, {"end@@", 0.6, 0.8}}),
            (std::vector<TimestampedSegment>{{0.0, 0.6, "abc"}, {0.6, 0.8, "end"}}));
  EXPECT_EQ(T::mergeSegments({{"\u2581", 0.0, 0.1}, {"\u2581word", -0.05, 0.3}}),
            (std::vector<TimestampedSegment>{{0.0, 0.3, "word"}}));
}

}  // namespace
