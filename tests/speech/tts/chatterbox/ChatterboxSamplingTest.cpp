// Guidance, the seeded sampler and the alignment analyzer.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "speech/tts/chatterbox/ChatterboxSampling.hpp"

namespace {

using namespace vocastrand::tts::chatterbox;
using vocastrand::tts::SplitMix64;
namespace Sampling = ChatterboxSampling;

// Logits whose softmax is `probabilities` exactly enough for the sampler's later steps.
std::vector<float> logitsOf(const std::vector<float>& probabilities) {
  std::vector<float> logits;
  for (float p : probabilities) logits.push_back(std::log(p));
  return logits;
}

TEST(ChatterboxSamplingTest, GuidanceMixesTheTwoBranches) {
  const std::vector<float> both{1, 2, 3, 0.5f, 2, 1};
  std::vector<float> guided;
  Sampling::guidedLogits(both, 3, 0.5f, guided);
  EXPECT_EQ(guided, (std::vector<float>{1.25f, 2.0f, 4.0f}));
}

TEST(ChatterboxSamplingTest, PenaltyTemperatureMinPAndTopPShapeTheDistribution) {
  // Repetition penalty: 3 -> 1.5, -3 -> -6, a token fed twice is penalised once. Seen through the
  // probabilities with temperature 1 and everything else off.
  std::vector<float> logits{3.0f, -3.0f, 0.0f};
  SplitMix64 rng(1);
  const std::vector<std::int64_t> generated{0, 1, 0};
  (void)Sampling::sample(logits, generated, 1.0f, 2.0f, 0.0f, 1.0f, rng);
  const float sum = std::exp(1.5f) + std::exp(-6.0f) + 1.0f;
  EXPECT_NEAR(logits[0], std::exp(1.5f) / sum, 1e-6);
  EXPECT_NEAR(logits[1], std::exp(-6.0f) / sum, 1e-7);

  // Min-p 0.05 over [0.9, 0.06, 0.04].
  logits = logitsOf({0.9f, 0.06f, 0.04f});
  (void)Sampling::sample(logits, {}, 1.0f, 1.0f, 0.05f, 1.0f, rng);
  EXPECT_NEAR(logits[0], 0.9375f, 1e-6);
  EXPECT_NEAR(logits[1], 0.0625f, 1e-6);
  EXPECT_EQ(logits[2], 0.0f);

  // Top-p 0.9 over [0.5, 0.3, 0.15, 0.05]: three kept, divided by 0.95.
  logits = logitsOf({0.5f, 0.3f, 0.15f, 0.05f});
  (void)Sampling::sample(logits, {}, 1.0f, 1.0f, 0.0f, 0.9f, rng);
  EXPECT_NEAR(logits[0], 0.5f / 0.95f, 1e-6);
  EXPECT_NEAR(logits[2], 0.15f / 0.95f, 1e-6);
  EXPECT_EQ(logits[3], 0.0f);

  // Temperature 0 is 1e-6: nearly greedy, no division by zero.
  logits = {1.0f, 1.001f, 0.5f};
  EXPECT_EQ(Sampling::sample(logits, {}, 0.0f, 1.0f, 0.0f, 1.0f, rng), 1);
  EXPECT_TRUE(std::isfinite(logits[0]));
}

TEST(ChatterboxSamplingTest, DrawWalksTheIndicesWithOneUniformPerToken) {
  for (const std::uint64_t seed : {0ULL, 42ULL, 7ULL}) {
    SplitMix64 rng(seed);
    SplitMix64 mirror(seed);
    for (int draw = 0; draw < 20; ++draw) {
      std::vector<float> logits = logitsOf({0.25f, 0.25f, 0.5f});
      const std::int64_t token = Sampling::sample(logits, {}, 1.0f, 1.0f, 0.0f, 1.0f, rng);
      const float u = static_cast<float>(mirror.nextUniform());
      const std::int64_t expected = u <= logits[0] ? 0 : (u - logits[0] <= logits[1] ? 1 : 2);
      EXPECT_EQ(token, expected) << u;
      EXPECT_EQ(rng.state, mirror.state);
    }
  }
}

TEST(ChatterboxAlignmentTest, TracksTheTextAndControlsTheStopToken) {
  // Ten text positions starting at key 2.
  ChatterboxAlignmentAnalyzer analyzer(2, 12, 3);
  std::vector<float> logits(5, 1.0f);
  const auto rowPeakingAt = [](int key) {
    std::vector<float> row(20, 0.0f);
    row[static_cast<std::size_t>(key)] = 1.0f;
    return row;
  };
  // Frame 0 masks positions 1 and beyond: the peak at text position 0 stays; stop is forbidden.
  analyzer.step(logits, {rowPeakingAt(2), rowPeakingAt(2)}, 6561);
  EXPECT_EQ(analyzer.textPosition(), 0);
  EXPECT_EQ(logits[3], -32768.0f);
  EXPECT_EQ(analyzer.alignment().size(), 2u);
  EXPECT_EQ(analyzer.alignment()[0].size(), 10u);
  EXPECT_TRUE(analyzer.started());  // the text's start is attended, its end is not

  // Advance the frame position so nothing is masked, then jump 8 positions: ignored; 6: taken.
  for (int i = 0; i < 8; ++i) {
    std::vector<float> more(5, 1.0f);
    analyzer.step(more, {rowPeakingAt(2)}, 100 + i);
  }
  std::vector<float> jump(5, 1.0f);
  analyzer.step(jump, {rowPeakingAt(2 + 8)}, 200);
  EXPECT_EQ(analyzer.textPosition(), 0);
  analyzer.step(jump, {rowPeakingAt(2 + 6)}, 201);
  EXPECT_EQ(analyzer.textPosition(), 6);
  EXPECT_FALSE(analyzer.complete());
  analyzer.step(jump, {rowPeakingAt(2 + 7)}, 202);
  EXPECT_TRUE(analyzer.complete());  // 7 >= 10 - 3
  EXPECT_EQ(analyzer.completedAt(), analyzer.alignment().size());

  // Five more rows on the last column end the speech: everything blocked but the stop token.
  for (int i = 0; i < 4; ++i) {
    std::vector<float> tail(5, 1.0f);
    analyzer.step(tail, {rowPeakingAt(11)}, 300 + i);
    EXPECT_EQ(tail[3], 1.0f) << i;
  }
  std::vector<float> last(5, 1.0f);
  analyzer.step(last, {rowPeakingAt(11)}, 400);
  EXPECT_EQ(last, (std::vector<float>{-32768.0f, -32768.0f, -32768.0f, 32768.0f, -32768.0f}));
  EXPECT_EQ(analyzer.generatedTokens().size(), 8u);
}

// The tracked text position follows the attention only by a jump of more than −4 and less than 7
// positions: both ends of that window, and a backward jump inside it.
TEST(ChatterboxAlignmentTest, TheTextPositionMovesOnlyWithinItsJumpWindow) {
  const auto rowPeakingAt = [](int key) {
    std::vector<float> row(20, 0.0f);
    row[static_cast<std::size_t>(key)] = 1.0f;
    return row;
  };
  struct Case {
    int jump;
    int expected;  // from position 6
  };
  for (const Case& c : {Case{-4, 6}, Case{-3, 3}, Case{6, 12}, Case{7, 6}}) {
    SCOPED_TRACE(c.jump);
    ChatterboxAlignmentAnalyzer analyzer(0, 20, 3);  // twenty positions: no completion on the way
    for (int i = 0; i < 20; ++i) {  // past frame 19 nothing of a row is masked
      std::vector<float> logits(5, 1.0f);
      analyzer.step(logits, {rowPeakingAt(0)}, 100 + i);
    }
    std::vector<float> logits(5, 1.0f);
    analyzer.step(logits, {rowPeakingAt(6)}, 200);
    ASSERT_EQ(analyzer.textPosition(), 6);
    analyzer.step(logits, {rowPeakingAt(6 + c.jump)}, 201);
    EXPECT_EQ(analyzer.textPosition(), c.expected);
  }
}

TEST(ChatterboxAlignmentTest, ShortTextsAndRepeatedTokens) {
  // Five positions: the stop token is never forbidden, the repetition sum never formed.
  ChatterboxAlignmentAnalyzer shortText(0, 5, 1);
  std::vector<float> logits(3, 2.0f);
  shortText.step(logits, {std::vector<float>(8, 0.0f)}, 6561);
  EXPECT_EQ(logits, (std::vector<float>{2.0f, 2.0f, 2.0f}));

  // Three fed tokens whose last two are equal force the stop token.
  ChatterboxAlignmentAnalyzer repeated(0, 5, 1);
  std::vector<float> a(3, 2.0f), b(3, 2.0f), c(3, 2.0f);
  repeated.step(a, {}, 7);
  repeated.step(b, {}, 9);
  EXPECT_EQ(b, (std::vector<float>{2.0f, 2.0f, 2.0f}));
  repeated.step(c, {}, 9);
  EXPECT_EQ(c, (std::vector<float>{-32768.0f, 32768.0f, -32768.0f}));
}

}  // namespace
