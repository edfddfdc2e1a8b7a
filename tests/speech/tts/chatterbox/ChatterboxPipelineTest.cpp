// The whole synthesis over the forged echo models at full size (label "large"): the prompt
// embeddings, the seeded decoder state, the token loop, the flow and vocoder inputs with their
// random numbers in order, the fade-in, the budgets and the manager's log line.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "speech/foundation/AppLogger.hpp"
#include "speech/tts/chatterbox/ChatterboxConstants.hpp"
#include "speech/tts/chatterbox/ChatterboxError.hpp"
#include "speech/tts/chatterbox/ChatterboxManager.hpp"
#include "speech/tts/chatterbox/ChatterboxModels.hpp"
#include "speech/tts/chatterbox/ChatterboxSynthesizer.hpp"
#include "speech/tts/common/SplitMix64.hpp"
#include "tests/support/BuiltFixture.hpp"
#include "tests/support/ChatterboxForge.hpp"
#include "tests/support/RecordingLog.hpp"
#include "tests/support/TempDir.hpp"
#include "tests/support/Thrown.hpp"

namespace {

using namespace vocastrand::tts::chatterbox;
using vocastrand::tts::SplitMix64;
namespace fs = std::filesystem;
namespace C = ChatterboxConstants;

// A cache root holding a forged repository, written once per build of this program.
fs::path sharedRoot(const std::string& name, const testsupport::ChatterboxForgeOptions& options) {
  return testsupport::builtFixture("chatterbox-" + name, [&](const fs::path& root) {
    testsupport::writeChatterboxRepository(root / "chatterbox-multilingual", options);
  });
}

testsupport::ChatterboxForgeOptions stopping() {
  testsupport::ChatterboxForgeOptions options;
  options.stopAtCurLen = 71;  // 31 speech tokens for a prompt of 41 rows
  return options;
}

testsupport::ChatterboxForgeOptions longVoice() {
  testsupport::ChatterboxForgeOptions options;
  options.promptTokens = 150;
  options.stopAtCurLen = 391;  // 351 speech tokens for a prompt of 41 rows, 350 for 42
  return options;
}

// Sum of column 0 over a branch's prompt rows, from the forged tables' formulas.
double promptColumnSum(const std::vector<std::int64_t>& ids, std::int64_t condRows, bool conditional) {
  double sum = static_cast<double>(condRows);  // t3_cond_emb is all 1
  for (std::size_t k = 0; k < ids.size(); ++k) sum += (conditional ? ids[k] % 7 : 0) + 1.0;  // text_emb + text_pos
  return sum + 2.0 * ((C::startSpeechToken % 5) + 0.0);  // two speech-start rows, speech_pos row 0 is 0
}

// The tokens the echo models make the engine sample for ids `ids` until cur_len reaches `stop`.
std::vector<std::int32_t> expectedTokens(const std::vector<std::int64_t>& ids, std::int64_t condRows, std::int64_t stop) {
  const std::int64_t P = condRows + static_cast<std::int64_t>(ids.size()) + 2;
  std::vector<std::int32_t> tokens{static_cast<std::int32_t>(
      (P + static_cast<std::int64_t>(promptColumnSum(ids, condRows, true))) % 6561)};
  for (std::int64_t s = 0; P + s < stop; ++s) tokens.push_back(static_cast<std::int32_t>((31 * P + 2 * s + 1365) % 6561));
  return tokens;
}

std::vector<std::int64_t> textIds(const ChatterboxModels& models, const std::string& text) {
  std::vector<std::int64_t> ids{C::startTextToken};
  const auto encoded = models.tokenizer->encode(ChatterboxTokenizer::puncNorm(text), "en");
  ids.insert(ids.end(), encoded.begin(), encoded.end());
  ids.push_back(C::stopTextToken);
  return ids;
}

// The samples the echo flow and vocoder give for `speech` tokens after `sampled` token draws.
std::vector<float> expectedSamples(std::uint64_t seed, std::int64_t sampled, const std::vector<std::int32_t>& prompt,
                                   const std::vector<std::int32_t>& speech) {
  SplitMix64 rng(seed);
  for (std::int64_t i = 0; i < sampled; ++i) (void)rng.nextUniform();
  std::vector<std::int32_t> all = prompt;
  all.insert(all.end(), speech.begin(), speech.end());
  const std::size_t frames = 2 * all.size();
  std::vector<float> z0(frames);
  for (int c = 0; c < 80; ++c) {
    for (std::size_t f = 0; f < frames; ++f) {
      const auto g = static_cast<float>(rng.nextGaussian());
      if (c == 0) z0[f] = g;
    }
  }
  float phases[8];
  for (float& phase : phases) phase = rng.nextPhase();
  const std::size_t cut = 2 * prompt.size();
  const std::size_t count = 2 * speech.size() * 480;
  std::vector<float> samples(count);
  for (std::size_t k = 0; k < count; ++k) {
    const auto noise = static_cast<float>(rng.nextGaussian());
    const std::size_t f = cut + k / 480;
    const float mel = z0[f] + static_cast<float>(all[f / 2]);
    samples[k] = (noise + phases[0]) + mel;
  }
  for (std::size_t k = 0; k < std::min<std::size_t>(480, count); ++k) samples[k] = 0.0f;
  for (std::size_t i = 0; i < 480 && 480 + i < count; ++i) {
    samples[480 + i] *= (std::cos(static_cast<float>(i) * 3.1415925f / -479.0f + 3.1415925f) + 1.0f) * 0.5f;
  }
  return samples;
}

class ChatterboxPipelineTest : public ::testing::Test {
 protected:
  testsupport::ScopedEnv offlineHub{"REGISTRY_URL", "http://127.0.0.1:9"};
};

TEST_F(ChatterboxPipelineTest, SeedsTheDecoderAndDrawsEveryRandomNumberInOrder) {
  const auto models = ChatterboxModels::load(sharedRoot("stopping", stopping()));
  const ChatterboxSynthesizer synthesizer(models);
  const auto ids = textIds(models, "Hi");
  ASSERT_EQ(ids, (std::vector<std::int64_t>{255, 304, 50, 40, 0}));
  // Every step's token depends on the prompt length read back from the seeded caches and on the
  // count the decoder keeps in its state: 31 speech tokens, then the stop token.
  const auto tokens = expectedTokens(ids, 34, 71);
  ASSERT_EQ(tokens.size(), 31u);

  const auto result = synthesizer.synthesize("Hi", "EN", 0.5f, 0.8f, 2.0f, 0.05f, 1.0f, 42);
  EXPECT_EQ(result.speechTokenCount, 31);
  EXPECT_EQ(result.sampledTokenCount, 32);
  const std::vector<std::int32_t> prompt{100, 101, 102, 103, 104, 105, 106, 107, 108, 109};
  const auto expected = expectedSamples(42, 32, prompt, tokens);
  ASSERT_EQ(result.samples.size(), 62u * 480u);
  for (std::size_t k = 0; k < expected.size(); ++k) ASSERT_FLOAT_EQ(result.samples[k], expected[k]) << k;
  // 20 ms of silence, then the fade from 0 towards 1.
  for (std::size_t k = 0; k < 481; ++k) ASSERT_EQ(result.samples[k], 0.0f) << k;
  EXPECT_NE(result.samples[960], 0.0f);

  // The samples follow from the seed alone (above); another seed changes the noise and phases but
  // not the tokens.
  const auto other = synthesizer.synthesize("Hi", "en", 0.5f, 0.8f, 2.0f, 0.05f, 1.0f, 43);
  EXPECT_EQ(other.speechTokenCount, 31);
  EXPECT_NE(other.samples, result.samples);
  const auto otherExpected = expectedSamples(43, 32, prompt, tokens);
  for (std::size_t k = 0; k < otherExpected.size(); k += 997) ASSERT_FLOAT_EQ(other.samples[k], otherExpected[k]) << k;
}

TEST_F(ChatterboxPipelineTest, LanguageAndTextBudget) {
  const auto models = ChatterboxModels::load(sharedRoot("stopping", stopping()));
  const ChatterboxSynthesizer synthesizer(models);
  const auto unsupported = testsupport::thrownBy<ChatterboxError>(
      [&] { (void)synthesizer.synthesize("Hi", "ZH", 0.5f, 0.8f, 2.0f, 0.05f, 1.0f, 1); });
  ASSERT_TRUE(unsupported);
  EXPECT_EQ(unsupported->kind(), ChatterboxErrorKind::unsupportedLanguage);
  EXPECT_EQ(unsupported->detail(), "zh");

  // 217 letters: the tag, the letters and the full stop are 219 ids, 221 with start and stop.
  const auto tooLong = testsupport::thrownBy<ChatterboxError>(
      [&] { (void)synthesizer.synthesize(std::string(217, 'a'), "en", 0.5f, 0.8f, 2.0f, 0.05f, 1.0f, 1); });
  ASSERT_TRUE(tooLong);
  EXPECT_EQ(tooLong->textForm(), "textTooLong(221, 220)");
  // One letter fewer fills the prompt window exactly and is spoken.
  const auto fits = synthesizer.synthesize(std::string(216, 'a'), "fr", 0.5f, 0.8f, 2.0f, 0.05f, 1.0f, 1);
  EXPECT_GT(fits.speechTokenCount, 0);
  EXPECT_EQ(fits.samples.size(), static_cast<std::size_t>(fits.speechTokenCount) * 960);
}

TEST_F(ChatterboxPipelineTest, SpeechTokensMustFitTheFlowBucketBesideThePrompt) {
  const auto models = ChatterboxModels::load(sharedRoot("long-voice", longVoice()));
  const ChatterboxSynthesizer synthesizer(models);
  const auto tooMany = testsupport::thrownBy<ChatterboxError>(
      [&] { (void)synthesizer.synthesize("Hi", "en", 0.5f, 0.8f, 2.0f, 0.05f, 1.0f, 5); });
  ASSERT_TRUE(tooMany);
  EXPECT_EQ(tooMany->textForm(), "generationTooLong(351, 350)");
  const auto fits = synthesizer.synthesize("Hia", "en", 0.5f, 0.8f, 2.0f, 0.05f, 1.0f, 5);
  EXPECT_EQ(fits.speechTokenCount, 350);
  EXPECT_EQ(fits.samples.size(), 700u * 480u);
}

TEST_F(ChatterboxPipelineTest, GenerationEndsAtTheTokenLimitWhenNoStopComes) {
  // The decoder never asks to stop: a prompt of 41 rows allows min(1023 - 41, 1000) = 982 tokens.
  testsupport::ChatterboxForgeOptions endless;
  const auto models = ChatterboxModels::load(sharedRoot("endless", endless));
  const auto error = testsupport::thrownBy<ChatterboxError>(
      [&] { (void)ChatterboxSynthesizer(models).synthesize("Hi", "en", 0.5f, 0.8f, 2.0f, 0.05f, 1.0f, 9); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->textForm(), "generationTooLong(982, 490)");
}

TEST_F(ChatterboxPipelineTest, ManagerLoadsOnFirstUseAndLogsTheTimings) {
  testsupport::RecordingLog log;
  const auto previous = vocastrand::AppLogger::minimumLevel();
  vocastrand::AppLogger::setMinimumLevel(vocastrand::AppLogger::Level::debug);
  ChatterboxManager manager(sharedRoot("stopping", stopping()));
  EXPECT_FALSE(manager.isLoaded());
  const auto failed = testsupport::thrownBy<ChatterboxError>(
      [&] { (void)manager.synthesize("Hi", "ja", 0.5f, 0.8f, 2.0f, 0.05f, 1.0f, 42); });
  ASSERT_TRUE(failed);
  EXPECT_TRUE(manager.isLoaded());
  const auto audio = manager.synthesize("Hi", "en", C::cfgWeight, C::temperature, C::repetitionPenalty, C::minP,
                                        C::topP, 42);
  vocastrand::AppLogger::setMinimumLevel(previous);
  EXPECT_EQ(audio.sampleRate, 24000);
  EXPECT_EQ(audio.samples.size(), 62u * 480u);
  const auto messages = log.messages("ChatterboxManager");
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], "Chatterbox Multilingual models ready");
  EXPECT_TRUE(std::regex_match(messages[1], std::regex(R"(Synthesized 1\.24s \(31 tokens\): prefill \d+ms, decode \d+\.\dms/token, flow \d+ms, vocoder \d+ms)")))
      << messages[1];
}

}  // namespace
