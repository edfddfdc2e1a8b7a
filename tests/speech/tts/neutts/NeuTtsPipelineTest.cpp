// The whole engine on forged models: the prompt "hi hello" with the reference codes {1, 2, 3} is
// R = 11 ids, so the echo models draw codes 11, 12, 13, ... (see tests/support/NeuTtsForge.hpp).
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "speech/models/AssetDownloader.hpp"
#include "speech/tts/neutts/NeuTtsManager.hpp"
#include "speech/tts/neutts/NeuTtsPrompt.hpp"
#include "tests/support/FakeHub.hpp"
#include "tests/support/NeuTtsForge.hpp"
#include "tests/support/RecordingLog.hpp"
#include "tests/support/TempDir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vocastrand::neutts;
using testsupport::NeuTtsModelOptions;

constexpr int promptLength = 11;
const std::string repo = testsupport::neuTtsRemotePath;

// A complete model folder below `root` (root / "neutts-2e").
fs::path writeLocal(const fs::path& root, const NeuTtsModelOptions& options = {}) {
  testsupport::writeNeuTtsRepository(root / "neutts-2e", options);
  return root / "neutts-2e";
}

NeuTtsSynthesizer::Result run(const fs::path& root, int topK = 50, std::uint64_t seed = 1) {
  return NeuTtsSynthesizer(NeuTtsModels::load(root)).synthesize("hello", "emily", "neutral", 1.0f, topK, seed);
}

template <class Error, class Body>
Error thrown(Body&& body) {
  try {
    body();
  } catch (const Error& error) {
    return error;
  }
  throw std::runtime_error("expected error not thrown");
}

void expectEcho(const std::vector<float>& samples, int codes) {
  ASSERT_EQ(samples.size(), static_cast<std::size_t>(codes) * 480);
  for (int i = 0; i < codes; ++i) {
    ASSERT_EQ(samples[i * 480], static_cast<float>(promptLength + i)) << i;
    ASSERT_EQ(samples[i * 480 + 479], static_cast<float>(promptLength + i)) << i;
  }
}

TEST(NeuTtsPipelineTest, TheEndTokenIsDrawnNoEarlierThanThe51stDraw) {
  testsupport::TempDir dir("neutts-end");
  writeLocal(dir.path(), {.endLogit = 20.0f});
  for (int topK : {1, 50}) {
    const auto result = run(dir.path(), topK);
    EXPECT_EQ(result.generatedTokenCount, 51) << topK;
    EXPECT_EQ(result.codeCount, 50) << topK;
    expectEcho(result.samples, 50);
  }
}

TEST(NeuTtsPipelineTest, LongGenerationStopsAfterPosition2046AndTheCodecTakes2000Codes) {
  testsupport::TempDir dir("neutts-long");
  writeLocal(dir.path(), {.logitsType = platform::ml::MLMultiArrayDataType::float16});
  const auto result = run(dir.path());
  EXPECT_EQ(result.generatedTokenCount, 2047 - promptLength);
  EXPECT_EQ(result.codeCount, 2047 - promptLength);
  expectEcho(result.samples, 2000);
  EXPECT_GT(result.decodeSeconds, 0.0);
}

TEST(NeuTtsPipelineTest, HalfPrecisionAudioAndEqualSeedsGiveEqualSamples) {
  testsupport::TempDir dir("neutts-half");
  writeLocal(dir.path(), {.endLogit = 20.0f, .audioType = platform::ml::MLMultiArrayDataType::float16});
  const auto models = NeuTtsModels::load(dir.path());
  const auto first = NeuTtsSynthesizer(models).synthesize("hello", "paul", "happy", 1.0f, 50, 7);
  const auto second = NeuTtsSynthesizer(models).synthesize("hello", "paul", "happy", 1.0f, 50, 7);
  EXPECT_EQ(first.samples, second.samples);
  EXPECT_EQ(first.codeCount, 50);
}

TEST(NeuTtsPipelineTest, MissingOrMistypedOutputsAreNamed) {
  struct Case {
    const char* name;
    NeuTtsModelOptions options;
    bool decode;  // the case's model: the decode model, else the prefill
    std::string output;
  };
  const Case cases[] = {
      {"decode without logits", {.withDecodeLogits = false}, true, "logits"},
      {"half caches", {.cacheType = platform::ml::MLMultiArrayDataType::float16}, false, "kv_k"},
      {"double logits", {.logitsType = platform::ml::MLMultiArrayDataType::float64}, false, "unexpected dataType 65600"},
  };
  testsupport::TempDir dir("neutts-outputs");
  const auto folder = writeLocal(dir.path());
  for (const auto& c : cases) {
    testsupport::TempDir variant("neutts-outputs-case");
    fs::copy(folder, variant / "neutts-2e", fs::copy_options::recursive);
    if (c.decode) {
      fs::remove_all(variant / "neutts-2e/LM-Decode-M2048-fp16-stateful.mlmodelc");
      testsupport::writeNeuTtsDecode(variant / "neutts-2e/LM-Decode-M2048-fp16-stateful.mlmodelc", c.options);
    } else {
      fs::remove_all(variant / "neutts-2e/LM-Prefill-T768-M2048-fp16.mlmodelc");
      testsupport::writeNeuTtsPrefill(variant / "neutts-2e/LM-Prefill-T768-M2048-fp16.mlmodelc", c.options);
    }
    const auto error = thrown<NeuTtsSynthesisError>([&] { run(variant.path()); });
    EXPECT_EQ(error.kind(), NeuTtsSynthesisErrorKind::missingOutput) << c.name;
    EXPECT_EQ(std::string(error.what()), "Model output '" + c.output + "' missing or has unexpected type") << c.name;
  }
}

TEST(NeuTtsPipelineTest, SpeakerIsCheckedBeforeAnyFileAndOutOfRangeCodesAreRefused) {
  testsupport::TempDir dir("neutts-speaker");
  const auto folder = writeLocal(dir.path(), {.endLogit = 20.0f});
  const auto models = NeuTtsModels::load(dir.path());
  fs::remove(folder / "samples/emily.json");
  const auto unknown = thrown<NeuTtsPromptError>(
      [&] { NeuTtsSynthesizer(models).synthesize("hello", "Emily", "neutral", 1.0f, 50, 1); });
  EXPECT_EQ(std::string(unknown.what()), "Unknown speaker 'Emily'. Available: emily, paul, sophie, steven");

  dir.write("neutts-2e/samples/steven.json", testsupport::neuTtsSpeakerJson({1, 70000}, "hi"));
  const auto invalid = thrown<NeuTtsPromptError>(
      [&] { NeuTtsSynthesizer(models).synthesize("hello", "steven", "neutral", 1.0f, 50, 1); });
  EXPECT_EQ(invalid.kind(), NeuTtsPromptErrorKind::invalidSpeakerReference);
  EXPECT_EQ(std::string(invalid.what()), "Speaker reference " + (folder / "samples/steven.json").string() +
                                             " is invalid: code 70000 is outside 0...65535");
}

TEST(NeuTtsPipelineTest, NoSpeechTokensFailWithTheirOwnError) {
  testsupport::TempDir dir("neutts-nospeech");
  writeLocal(dir.path(), {.endLogit = 20.0f});
  // A tokenizer whose "<|speech_0|>" lies past every id the models produce.
  const auto json = testsupport::neuTtsTokenizerJson();
  const auto models = NeuTtsModels::load(dir.path());
  const auto shifted = NeuTtsBpeTokenizer::fromJsonText([&] {
    std::string text = json;
    const std::string key = "\"id\":270,\"content\":\"<|speech_0|>\"";
    const auto at = text.find(key);
    EXPECT_NE(at, std::string::npos);
    text.replace(at, key.size(), "\"id\":200000,\"content\":\"<|speech_0|>\"");
    return text;
  }());
  NeuTtsModels changed = models;
  changed.tokenizer = shifted;
  dir.write("neutts-2e/samples/sophie.json", testsupport::neuTtsSpeakerJson({}, "hi"));
  const auto error = thrown<NeuTtsSynthesisError>(
      [&] { NeuTtsSynthesizer(changed).synthesize("hello", "sophie", "neutral", 1.0f, 1, 1); });
  EXPECT_EQ(std::string(error.what()), "The language model produced no speech tokens");
}

class NeuTtsHubTest : public ::testing::Test {
 protected:
  NeuTtsHubTest()
      : registry("REGISTRY_URL", credentialedBase().c_str()),
        cache("XDG_CACHE_HOME", (dir.path() / "cache").c_str()) {}

  std::string credentialedBase() const { return "http://reader:s3cret@127.0.0.1:" + std::to_string(hub.port()); }
  void publish(const NeuTtsModelOptions& options = {.endLogit = 20.0f}) {
    testsupport::TempDir staging("neutts-published");
    testsupport::writeNeuTtsRepository(staging.path(), options);
    hub.addFolder(repo, staging.path());
  }
  std::size_t requestsFor(const std::string& file) const {
    return hub.requestsFor("/" + repo + "/resolve/main/" + file).size();
  }
  fs::path root() const { return dir.path() / "Models"; }

  testsupport::FakeHub hub;
  testsupport::TempDir dir;
  testsupport::ScopedEnv registry;
  testsupport::ScopedEnv cache;
  testsupport::RecordingLog log;
};

TEST_F(NeuTtsHubTest, FirstUseDownloadsAndSynthesizesAndACacheHitMakesNoRequest) {
  publish();
  NeuTtsManager manager(root());
  const auto audio = manager.synthesize("hello", "emily", "neutral", 1.0f, 50, 3);
  EXPECT_EQ(audio.sampleRate, 24000);
  expectEcho(audio.samples, 50);
  for (const char* speaker : {"emily", "paul", "sophie", "steven"}) {
    EXPECT_EQ(requestsFor("samples/" + std::string(speaker) + ".json"), 1u) << speaker;
  }
  const auto models = log.messages("NeuTtsModels");
  ASSERT_FALSE(models.empty());
  EXPECT_EQ(models.front(), "Downloading NeuTTS-2E CoreML assets from HuggingFace\u2026");
  const std::string fetch = "Fetching neutts samples/emily.json from http://reader:***@127.0.0.1:" +
                            std::to_string(hub.port()) + "/" + repo + "/resolve/main/samples/emily.json";
  EXPECT_TRUE(log.mentions("NeuTtsModels", fetch)) << fetch;
  for (const auto& record : log.records()) EXPECT_EQ(record.message.find("s3cret"), std::string::npos) << record.message;
  const auto managerLines = log.messages("NeuTtsManager");
  ASSERT_EQ(managerLines.size(), 2u);
  EXPECT_EQ(managerLines[0], "NeuTTS-2E models ready");
  EXPECT_TRUE(managerLines[1].starts_with("Synthesized 1.00s (50 codes): prefill ")) << managerLines[1];

  // Further syntheses on the same manager, two at once, neither load nor log readiness again, and
  // each has its own decoder state.
  std::vector<float> first, second;
  {
    std::jthread a([&] { first = manager.synthesize("hello", "paul", "neutral", 1.0f, 50, 3).samples; });
    std::jthread b([&] { second = manager.synthesize("hello", "paul", "neutral", 1.0f, 50, 3).samples; });
  }
  expectEcho(first, 50);
  EXPECT_EQ(first, second);
  EXPECT_EQ(log.messages("NeuTtsManager").size(), 4u);
  EXPECT_EQ(log.messages("NeuTtsManager")[0], "NeuTTS-2E models ready");

  hub.clearLog();
  NeuTtsManager again(root());
  again.initialize();
  EXPECT_TRUE(hub.requests().empty());
  EXPECT_TRUE(log.mentions("NeuTtsModels", "NeuTTS-2E assets found in cache at " + (root() / "neutts-2e").string()));
}

TEST_F(NeuTtsHubTest, OneMissingSpeakerFetchesTheRepositoryAndOnlyThatFile) {
  publish();
  NeuTtsModels::load(root());
  fs::remove(root() / "neutts-2e/samples/paul.json");
  hub.clearLog();
  NeuTtsModels::load(root());
  EXPECT_EQ(requestsFor("samples/paul.json"), 1u);
  EXPECT_EQ(requestsFor("samples/emily.json"), 0u);
  EXPECT_GT(hub.requestsMentioning("/api/models/"), 0u);
  EXPECT_TRUE(fs::exists(root() / "neutts-2e/samples/paul.json"));
  // A caller's folder replaces the default root, which is neither consulted nor created.
  EXPECT_FALSE(fs::exists(dir.path() / "cache"));
}

TEST_F(NeuTtsHubTest, ASpeakerAnsweredWith404FailsNamingIt) {
  publish();
  fs::remove(hub.root() / repo / "samples/sophie.json");
  const auto error = thrown<vocastrand::models::AssetDownloader::Error>([&] { NeuTtsModels::load(root()); });
  EXPECT_EQ(error.statusCode(), 404);
  EXPECT_EQ(error.assetDescription(), "neutts samples/sophie.json");
  // The speakers before it stay for the next call.
  EXPECT_TRUE(fs::exists(root() / "neutts-2e/samples/paul.json"));
}

TEST_F(NeuTtsHubTest, InitializeTwiceLoadsOnceAndUnusableSettingsAreRefused) {
  publish();
  NeuTtsManager manager;  // the default root: $XDG_CACHE_HOME/vocastrand/Models
  const auto error = thrown<NeuTtsSettingsError>([&] { manager.synthesize("hello", "emily", "neutral", 1.0f, 0, 1); });
  EXPECT_EQ(std::string(error.what()), "NeuTTS top-k must be at least 1 (got 0)");
  // A temperature the sampler cannot use is refused the same way, before any download.
  for (const auto& [temperature, text] : std::vector<std::pair<float, std::string>>{
           {std::numeric_limits<float>::quiet_NaN(), "nan"}, {-0.25f, "-0.25"}}) {
    const auto refused =
        thrown<NeuTtsSettingsError>([&] { manager.synthesize("hello", "emily", "neutral", temperature, 50, 1); });
    EXPECT_EQ(refused.kind(), NeuTtsSettingsErrorKind::invalidTemperature);
    EXPECT_EQ(std::string(refused.what()), "NeuTTS temperature must be a finite number of at least 0, got " + text);
  }
  EXPECT_TRUE(hub.requests().empty());
  const auto loads = platform::ml::MLModel::loadCount();
  manager.initialize();
  manager.initialize();
  EXPECT_EQ(platform::ml::MLModel::loadCount() - loads, 3u);
  EXPECT_EQ(log.messages("NeuTtsManager"), std::vector<std::string>{"NeuTTS-2E models ready"});
  EXPECT_TRUE(fs::exists(dir.path() / "cache/vocastrand/Models/neutts-2e/samples/steven.json"));
  EXPECT_TRUE(fs::exists(dir.path() / "cache/vocastrand/Models/neutts-2e/tokenizer.json"));
}

TEST(NeuTtsManagerTest, SummaryLineFormatsItsFigures) {
  NeuTtsSynthesizer::Result result;
  result.samples.resize(36000);
  result.codeCount = 75;
  result.generatedTokenCount = 76;
  result.prefillSeconds = 0.2;
  result.decodeSeconds = 3.04;
  result.codecSeconds = 0.1;
  EXPECT_EQ(NeuTtsManager::summaryLine(result),
            "Synthesized 1.50s (75 codes): prefill 200ms, decode 40.0ms/token, codec 100ms");
  result.generatedTokenCount = 0;
  EXPECT_EQ(NeuTtsManager::summaryLine(result),
            "Synthesized 1.50s (75 codes): prefill 200ms, decode 3040.0ms/token, codec 100ms");
}

}  // namespace
