// Chatterbox Nano over the forged echo models and full-size tables (label "large"): the prompt,
// the seeded decoder state, the token loop and its budgets, the silence tokens, the flow and vocoder
// at both capacities, the model set's cache and downloads from the fake hub, and the manager's log.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "speech/foundation/AppLogger.hpp"
#include "speech/models/AssetDownloader.hpp"
#include "speech/models/HFClient.hpp"
#include "speech/tts/chatterbox/ChatterboxError.hpp"
#include "speech/tts/chatterbox/ChatterboxNanoConstants.hpp"
#include "speech/tts/chatterbox/ChatterboxNanoManager.hpp"
#include "speech/tts/chatterbox/ChatterboxNanoModels.hpp"
#include "speech/tts/chatterbox/ChatterboxNanoSynthesizer.hpp"
#include "tests/support/BuiltFixture.hpp"
#include "tests/support/ChatterboxNanoForge.hpp"
#include "tests/support/FakeHub.hpp"
#include "tests/support/RecordingLog.hpp"
#include "tests/support/TempDir.hpp"
#include "tests/support/Thrown.hpp"

namespace {

using namespace vocastrand::tts::chatterbox;
using vocastrand::tts::ChatterboxNanoOutputCapacity;
namespace fs = std::filesystem;
namespace models = vocastrand::models;
namespace C = ChatterboxNanoConstants;
const std::string kRepo = testsupport::chatterboxNanoRemotePath;
constexpr auto standard = ChatterboxNanoOutputCapacity::standard;
constexpr auto extended = ChatterboxNanoOutputCapacity::extended;

// "Hello world." is 3 GPT-2 ids; with 4 conditioning rows the prompt is P = 8 rows.
constexpr std::int64_t helloPrompt = 8;

testsupport::ChatterboxNanoForgeOptions stopping() {
  testsupport::ChatterboxNanoForgeOptions options;
  options.stopAtCurLen = helloPrompt + 30;  // 31 speech tokens, then the stop token
  return options;
}

testsupport::ChatterboxNanoForgeOptions longVoice() {
  testsupport::ChatterboxNanoForgeOptions options;
  options.promptTokens = 150;
  options.stopAtCurLen = helloPrompt + 400;  // 401 speech tokens: over the standard budget of 347
  return options;
}

// A cache root holding a forged repository with the models of `capacities`, once per build.
fs::path sharedRoot(const std::string& name, std::initializer_list<ChatterboxNanoOutputCapacity> capacities,
                    const testsupport::ChatterboxNanoForgeOptions& options) {
  return testsupport::builtFixture("chatterbox-nano-" + name, [&](const fs::path& root) {
    for (const auto capacity : capacities) testsupport::writeChatterboxNanoModels(root / "chatterbox-nano", capacity, options);
    testsupport::writeChatterboxNanoAuxFiles(root / "chatterbox-nano", options);
  });
}

// The tokens the echo models make the engine draw for a prompt of P rows until cur_len reaches `stop`.
std::vector<std::int32_t> expectedTokens(std::int64_t P, std::int64_t stop) {
  std::vector<std::int32_t> tokens{static_cast<std::int32_t>((3 * P + (C::startSpeechToken + 1) % 3) % 6561)};
  for (std::int64_t s = 0; P + s < stop; ++s) {
    tokens.push_back(static_cast<std::int32_t>((2 * P + 2 * s + 12 + (tokens.back() + 1) % 3) % 6561));
  }
  return tokens;
}

// The token each 960-sample stretch stands for (the first stretch is silenced and faded).
std::vector<std::int32_t> tokensHeard(const std::vector<float>& samples) {
  std::vector<std::int32_t> tokens;
  for (std::size_t k = 960; k < samples.size(); k += 960) tokens.push_back(static_cast<std::int32_t>(std::lround(samples[k + 500])));
  return tokens;
}

class ChatterboxNanoPipelineTest : public ::testing::Test {
 protected:
  void TearDown() override { models::ModelHub::setOfflineMode(false); }
  bool logged(const std::string& category, const std::string& text) const {
    const auto messages = log.messages(category);
    return std::find(messages.begin(), messages.end(), text) != messages.end();
  }

  testsupport::FakeHub hub;
  testsupport::RecordingLog log;
  testsupport::ScopedEnv registry{"REGISTRY_URL", hub.baseURL().c_str()};
  testsupport::ScopedLogLevel debugLines{vocastrand::AppLogger::Level::debug};
};

TEST_F(ChatterboxNanoPipelineTest, DrawsTheEchoedTokensAndAppendsThreeSilenceTokens) {
  const auto set = ChatterboxNanoModels::load(sharedRoot("stopping", {standard}, stopping()), standard);
  EXPECT_TRUE(hub.requests().empty());
  ASSERT_EQ(set.tokenizer->encode(ChatterboxNanoTokenizer::puncNorm("hello world")),
            (std::vector<std::int64_t>{15496, 995, 13}));
  EXPECT_EQ(set.decode->makeState()->stateNames().size(), 24u);

  const ChatterboxNanoSynthesizer synthesizer(set);
  // topK 1 makes every draw the echoed token; the history and penalty cannot change a lone survivor.
  const auto result = synthesizer.synthesize("hello world", 0.8f, 1, 0.95f, 1.2f, 42);
  auto expected = expectedTokens(helloPrompt, helloPrompt + 30);
  ASSERT_EQ(expected.size(), 31u);
  EXPECT_EQ(result.sampledTokenCount, 32);  // the stop token included
  EXPECT_EQ(result.speechTokenCount, 34);
  ASSERT_EQ(result.samples.size(), 34u * 960u);
  expected.insert(expected.end(), 3, C::silenceToken);
  expected.erase(expected.begin());  // the first stretch is the silenced, faded one
  EXPECT_EQ(tokensHeard(result.samples), expected);
  // 20 ms of silence, then the raised-cosine fade from 0 at sample 480 to 1 at sample 959.
  for (std::size_t k = 0; k <= 480; ++k) ASSERT_EQ(result.samples[k], 0.0f) << k;
  EXPECT_NEAR(result.samples[959], 25.0f, 0.05f);  // the first token, fully faded in
  EXPECT_LT(std::abs(result.samples[600]), std::abs(result.samples[900]));

  // The seed fixes the noise: the same seed gives the same samples, another seed other samples
  // over the same tokens.
  EXPECT_EQ(synthesizer.synthesize("hello world", 0.8f, 1, 0.95f, 1.2f, 42).samples, result.samples);
  const auto other = synthesizer.synthesize("hello world", 0.8f, 1, 0.95f, 1.2f, 43);
  EXPECT_NE(other.samples, result.samples);
  EXPECT_EQ(tokensHeard(other.samples), tokensHeard(result.samples));
}

TEST_F(ChatterboxNanoPipelineTest, TheSpeechBudgetFollowsTheCapacity) {
  const auto root = sharedRoot("long", {standard, extended}, longVoice());
  // Standard: 500 - 150 - 3 = 347 speech tokens; the 348th fails.
  const auto standardSet = ChatterboxNanoModels::load(root, standard);
  const auto error = testsupport::thrownBy<ChatterboxError>(
      [&] { (void)ChatterboxNanoSynthesizer(standardSet).synthesize("hello world", 1.0f, 1, 1.0f, 1.0f, 1); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), ChatterboxError::Kind::generationTooLong);
  EXPECT_EQ(error->count(), 348);
  EXPECT_EQ(error->budget(), 347);

  // Extended: the same voice allows 847, so all 401 tokens reach the larger flow and vocoder.
  const auto extendedSet = ChatterboxNanoModels::load(root, extended);
  const auto result = ChatterboxNanoSynthesizer(extendedSet).synthesize("hello world", 1.0f, 1, 1.0f, 1.0f, 1);
  EXPECT_EQ(result.speechTokenCount, 404);
  ASSERT_EQ(result.samples.size(), 404u * 960u);
  auto expected = expectedTokens(helloPrompt, helloPrompt + 400);
  expected.insert(expected.end(), 3, C::silenceToken);
  expected.erase(expected.begin());
  EXPECT_EQ(tokensHeard(result.samples), expected);
  EXPECT_TRUE(hub.requests().empty());
}

TEST_F(ChatterboxNanoPipelineTest, TextBudgetAndAnImmediateStop) {
  const auto set = ChatterboxNanoModels::load(sharedRoot("stopping", {standard}, stopping()), standard);
  const ChatterboxNanoSynthesizer synthesizer(set);
  // "A a a ... a." is one id per word plus the full stop: 4 conditioning rows leave 507 ids.
  const auto words = [](int count) {
    std::string text = "a";
    for (int i = 1; i < count; ++i) text += " a";
    return text;
  };
  const auto tooLong = testsupport::thrownBy<ChatterboxError>(
      [&] { (void)synthesizer.synthesize(words(507), 1.0f, 1, 1.0f, 1.0f, 1); });
  ASSERT_TRUE(tooLong);
  EXPECT_EQ(tooLong->kind(), ChatterboxError::Kind::textTooLong);
  EXPECT_EQ(tooLong->count(), 508);
  EXPECT_EQ(tooLong->budget(), 507);
  // 507 ids fit (P = 512); the echo prefill then answers with the stop token at once.
  const auto stopped = testsupport::thrownBy<ChatterboxError>(
      [&] { (void)synthesizer.synthesize(words(506), 1.0f, 1, 1.0f, 1.0f, 1); });
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->detail(), "no speech tokens generated");
}

TEST_F(ChatterboxNanoPipelineTest, TheExtendedVariantComesFromTheHubAndThenFromTheCache) {
  const auto published = sharedRoot("long", {standard, extended}, longVoice()) / "chatterbox-nano";
  hub.addFolder(kRepo, published);
  testsupport::TempDir cacheRoot;
  ChatterboxNanoManager manager(extended, cacheRoot.path());
  std::vector<double> fractions;
  manager.initialize([&](const models::DownloadProgress& progress) { fractions.push_back(progress.fractionCompleted); });
  EXPECT_FALSE(fractions.empty());
  const fs::path repo = cacheRoot.path() / "chatterbox-nano";
  EXPECT_TRUE(fs::exists(repo / "FlowMean-N1000-fp16.mlmodelc/coremldata.bin"));
  EXPECT_TRUE(fs::exists(repo / "HiFT-T2000-fp16.mlmodelc/coremldata.bin"));
  EXPECT_FALSE(fs::exists(repo / "FlowMean-N500-fp16.mlmodelc"));
  EXPECT_FALSE(fs::exists(repo / "HiFT-T1000-fp16.mlmodelc"));
  for (const char* file : {"tables/tables.safetensors", "tables/voice-default.safetensors", "tokenizer/vocab.json",
                           "tokenizer/merges.txt", "tokenizer/added_tokens.json"}) {
    EXPECT_TRUE(fs::exists(repo / file)) << file;
  }
  EXPECT_TRUE(logged("ChatterboxNanoModels", "Downloading Chatterbox Nano CoreML assets from HuggingFace\u2026"));
  EXPECT_TRUE(logged("ChatterboxNanoManager", "Chatterbox Nano models ready (extended capacity)"));

  // Loaded once: a second initialisation neither asks the hub nor logs.
  hub.clearLog();
  manager.initialize();
  EXPECT_TRUE(hub.requests().empty());
  const auto ready = log.messages("ChatterboxNanoManager");
  EXPECT_EQ(std::count(ready.begin(), ready.end(), "Chatterbox Nano models ready (extended capacity)"), 1);

  // A new manager over the complete cache makes no request either, and synthesises.
  ChatterboxNanoManager again(extended, cacheRoot.path());
  const auto audio = again.synthesize("hello world", C::temperature, 1, C::topP, C::repetitionPenalty, 5);
  EXPECT_TRUE(hub.requests().empty());
  EXPECT_EQ(audio.sampleRate, 24000);
  EXPECT_EQ(audio.samples.size(), 404u * 960u);
  EXPECT_TRUE(logged("ChatterboxNanoModels", "Chatterbox Nano assets found in cache at " + repo.string()));
  const auto lines = log.messages("ChatterboxNanoManager");
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().rfind("Synthesized 16.16s (404 tokens): prefill ", 0), 0u) << lines.back();
  EXPECT_NE(lines.back().find("ms/token, flow "), std::string::npos) << lines.back();

  // The standard capacity finds its flow and vocoder missing and asks for the standard set.
  hub.clearLog();
  ChatterboxNanoManager standardManager(standard, cacheRoot.path());
  standardManager.initialize();
  EXPECT_TRUE(fs::exists(repo / "FlowMean-N500-fp16.mlmodelc/coremldata.bin"));
  EXPECT_FALSE(hub.requests().empty());
}

TEST_F(ChatterboxNanoPipelineTest, BrokenAuxFilesAreFetchedAgainOnceWithMaskedCredentials) {
  const auto published = sharedRoot("stopping", {standard}, stopping()) / "chatterbox-nano";
  hub.addFolder(kRepo, published);
  testsupport::TempDir cacheRoot;
  const fs::path repo = cacheRoot.path() / "chatterbox-nano";
  fs::create_directories(repo);
  fs::copy(published, repo, fs::copy_options::recursive);
  std::ofstream(repo / "tokenizer/vocab.json", std::ios::trunc) << "not json";
  // The registry address carries credentials: the fetch lines show them masked.
  const std::string base = hub.baseURL();
  const std::string withUser = "http://reader:s3cret@" + base.substr(std::string("http://").size());
  testsupport::ScopedEnv credentials("REGISTRY_URL", withUser.c_str());

  const auto set = ChatterboxNanoModels::load(cacheRoot.path(), standard);
  EXPECT_EQ(set.tokenizer->vocab().size(), 50257u);
  for (const char* file : {"tables/tables.safetensors", "tables/voice-default.safetensors", "tokenizer/vocab.json",
                           "tokenizer/merges.txt", "tokenizer/added_tokens.json"}) {
    EXPECT_EQ(hub.requestsFor(hub.resolvePath(kRepo, file)).size(), 1u) << file;
  }
  EXPECT_TRUE(logged("ChatterboxNanoModels",
                     "Fetching chatterbox-nano tokenizer/vocab.json from http://reader:***@" +
                         base.substr(std::string("http://").size()) + "/" + kRepo + "/resolve/main/tokenizer/vocab.json"));
  for (const auto& record : log.records()) EXPECT_EQ(record.message.find("s3cret"), std::string::npos) << record.message;
  const auto messages = log.messages("ChatterboxNanoModels");
  EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [](const std::string& m) {
    return m.rfind("Aux assets failed to load (", 0) == 0 && m.ends_with("); re-fetching");
  }));

  // A table the hub does not have fails with its status and label, and nothing is written for it.
  testsupport::TempDir partial;
  fs::copy(published, partial.path(), fs::copy_options::recursive);
  fs::remove(partial.path() / "tables/tables.safetensors");
  testsupport::FakeHub partialHub;
  partialHub.addFolder(kRepo, partial.path());
  testsupport::ScopedEnv partialRegistry("REGISTRY_URL", partialHub.baseURL().c_str());
  testsupport::TempDir otherRoot;
  const fs::path otherRepo = otherRoot.path() / "chatterbox-nano";
  fs::create_directories(otherRepo);
  fs::copy(partial.path(), otherRepo, fs::copy_options::recursive);
  const auto error = testsupport::thrownBy<models::AssetDownloader::Error>(
      [&] { (void)ChatterboxNanoModels::load(otherRoot.path(), standard); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->assetDescription(), "chatterbox-nano tables/tables.safetensors");
  EXPECT_EQ(error->statusCode(), 404);
  EXPECT_FALSE(fs::exists(otherRepo / "tables/tables.safetensors"));
}

}  // namespace
