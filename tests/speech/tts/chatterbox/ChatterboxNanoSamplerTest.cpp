// Chatterbox Nano's token sampler: each step's effect on the logits, the order of the steps, the
// unnormalised draw, and agreement with the plain copy-and-sort sampler.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "speech/tts/chatterbox/ChatterboxNanoConstants.hpp"
#include "speech/tts/chatterbox/ChatterboxNanoSampler.hpp"
#include "tests/support/ChatterboxNanoLiteralSampler.hpp"

namespace {

namespace sampler = vocastrand::tts::chatterbox::ChatterboxNanoSampler;
using vocastrand::tts::SplitMix64;
using History = std::vector<std::int32_t>;
constexpr float inf = std::numeric_limits<float>::infinity();

struct Settings {
  float temperature = 1.0f;
  int topK = 0;
  float topP = 1.0f;
  float penalty = 1.0f;
};

// Runs the sampler and returns the rewritten logits; `token` receives the draw.
std::vector<float> after(std::vector<float> logits, const Settings& s, const History& history = {}, int* token = nullptr,
                         std::uint64_t seed = 7) {
  SplitMix64 rng(seed);
  const int drawn = sampler::sample(logits, history, s.temperature, s.topK, s.topP, s.penalty, rng);
  if (token) *token = drawn;
  return logits;
}

TEST(ChatterboxNanoSamplerTest, TemperatureScalesOnlyWhenPositiveAndNotOne) {
  const std::vector<float> logits{2.0f, -1.0f, 0.5f};
  for (const float t : {0.0f, -0.5f, 1.0f, std::numeric_limits<float>::quiet_NaN()}) {
    EXPECT_EQ(after(logits, {.temperature = t}), logits) << t;
  }
  EXPECT_EQ(after(logits, {.temperature = 0.5f}), (std::vector<float>{4.0f, -2.0f, 1.0f}));
  const float inverse = 1.0f / 0.8f;
  EXPECT_EQ(after(logits, {.temperature = 0.8f}), (std::vector<float>{2.0f * inverse, -1.0f * inverse, 0.5f * inverse}));
}

TEST(ChatterboxNanoSamplerTest, TopKKeepsEveryTieAtTheThreshold) {
  struct Case {
    int topK;
    std::vector<float> logits;
    std::vector<float> kept;
  };
  const Case cases[] = {
      {2, {5, 3, 3, 1}, {5, 3, 3, -inf}},
      {1, {1, 4, 4, 2}, {-inf, 4, 4, -inf}},
      {3, {0, 9, 1, 7, 8}, {-inf, 9, -inf, 7, 8}},
      // Disabled at 0, below 0, and at the number of logits or more.
      {0, {5, 3, 1}, {5, 3, 1}},
      {-2, {5, 3, 1}, {5, 3, 1}},
      {3, {5, 3, 1}, {5, 3, 1}},
  };
  for (const auto& c : cases) EXPECT_EQ(after(c.logits, {.topK = c.topK}), c.kept) << c.topK;
}

TEST(ChatterboxNanoSamplerTest, TopPKeepsTheSmallestHeadReachingTheShare) {
  // Probabilities 0.6, 0.3, 0.08, 0.02 in shuffled ids: 0.6 + 0.3 stays below 0.95, adding 0.08
  // reaches it, so only the 0.02 token goes.
  const std::vector<float> logits{std::log(0.08f), std::log(0.6f), std::log(0.02f), std::log(0.3f)};
  const auto kept = after(logits, {.topP = 0.95f});
  EXPECT_EQ(kept[0], logits[0]);
  EXPECT_EQ(kept[1], logits[1]);
  EXPECT_EQ(kept[2], -inf);
  EXPECT_EQ(kept[3], logits[3]);
  // topP 0 keeps the most probable token only, the lowest id of a tie.
  EXPECT_EQ(after({1, 3, 3, 2}, {.topP = 0.0f}), (std::vector<float>{-inf, 3, -inf, -inf}));
  // topP 1 disables the step.
  EXPECT_EQ(after(logits, {.topP = 1.0f}), logits);
}

TEST(ChatterboxNanoSamplerTest, PenaltyActsOnceOnTheSurvivorsAfterTopKAndTopP) {
  // 2.4 / 1.2 and -1.0 x 1.2; a token listed three times is penalised once; unlisted ones stay.
  const auto penalised = after({2.4f, -1.0f, 0.5f}, {.penalty = 1.2f}, {0, 0, 1, 0});
  EXPECT_FLOAT_EQ(penalised[0], 2.0f);
  EXPECT_FLOAT_EQ(penalised[1], -1.2f);
  EXPECT_EQ(penalised[2], 0.5f);
  // Top-k chooses before the penalty: token 0 survives on 2.4 and is then lowered to 2.0, below the
  // masked 2.3 it beat; the draw can only give 0. (Penalising first would have kept token 1.)
  int token = -1;
  const auto ordered = after({2.4f, 2.3f, 0.0f}, {.topK = 1, .penalty = 1.2f}, {0}, &token);
  EXPECT_FLOAT_EQ(ordered[0], 2.0f);
  EXPECT_EQ(ordered[1], -inf);
  EXPECT_EQ(ordered[2], -inf);
  EXPECT_EQ(token, 0);
  // Top-p likewise: the penalty cannot bring back a masked token.
  EXPECT_EQ(after({5.0f, 0.0f}, {.topP = 0.5f, .penalty = 2.0f}, {0, 1}), (std::vector<float>{2.5f, -inf}));
}

TEST(ChatterboxNanoSamplerTest, DrawWalksTheUnnormalisedWeightsWithOneGeneratorStep) {
  // Two equal weights (sum 2): r = 2u, so token 0 exactly when u <= 0.5; -inf tokens are skipped.
  int seen[2] = {0, 0};
  for (std::uint64_t seed = 0; seed < 64; ++seed) {
    SplitMix64 reference(seed);
    const float u = static_cast<float>(reference.nextUniform());
    std::vector<float> logits{-inf, 0.0f, -inf, 0.0f};
    SplitMix64 rng(seed);
    const int token = sampler::sample(logits, {}, 1.0f, 0, 1.0f, 1.0f, rng);
    EXPECT_EQ(token, 2.0f * u <= 1.0f ? 1 : 3) << seed;
    EXPECT_EQ(rng.state, reference.state) << "one step per call";
    ++seen[token == 1 ? 0 : 1];
  }
  EXPECT_GT(seen[0], 0);
  EXPECT_GT(seen[1], 0);
  // Nothing drawable: id 0, and the generator still advances once.
  std::vector<float> masked{-inf, -inf};
  SplitMix64 rng(3);
  EXPECT_EQ(sampler::sample(masked, {}, 1.0f, 0, 0.5f, 1.2f, rng), 0);
  EXPECT_EQ(rng.state, 3 + vocastrand::tts::splitMix64Increment);
}

TEST(ChatterboxNanoSamplerTest, AgreesWithTheCopyAndSortSamplerOnTiedLogits) {
  namespace constants = vocastrand::tts::chatterbox::ChatterboxNanoConstants;
  SplitMix64 source(2024);
  const Settings settings[] = {
      {constants::temperature, constants::topK, constants::topP, constants::repetitionPenalty},
      {1.0f, 5, 0.5f, 1.3f},
      {0.0f, 0, 0.9f, 1.0f},
      {0.7f, 40, 1.0f, 1.2f},
      {1.5f, 2000, 0.0f, 1.2f},
  };
  for (int round = 0; round < 20; ++round) {
    // Coarse values so that ties are frequent, for top-k's threshold and top-p's order alike.
    std::vector<float> logits(constants::outputVocabSize);
    for (float& v : logits) v = std::floor(static_cast<float>(source.nextGaussian()) * 4.0f) / 2.0f;
    History history;
    for (int k = 0; k < 30; ++k) history.push_back(static_cast<std::int32_t>(source.next() % logits.size()));
    for (const auto& s : settings) {
      auto mine = logits;
      auto literal = logits;
      SplitMix64 a(round), b(round);
      const int token = sampler::sample(mine, history, s.temperature, s.topK, s.topP, s.penalty, a);
      EXPECT_EQ(token, testsupport::literalNanoSample(literal, history, s.temperature, s.topK, s.topP, s.penalty, b));
      EXPECT_EQ(mine, literal);
      EXPECT_EQ(a.state, b.state);
    }
  }
}

}  // namespace
