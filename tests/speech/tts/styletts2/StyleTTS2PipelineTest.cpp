// The StyleTTS2 synthesizer and manager over a tiny forged repository (tests/support/
// StyleTTS2Forge.hpp): every stage echoes its inputs with known arithmetic, so the samples of
// each aligned frame are 101 x (the id owning the frame before it) + mean(ref128) + mean(s128),
// two decoder frames of S samples per aligned frame, less the 50-sample tail.

#include <gtest/gtest.h>

#include <fstream>
#include <numeric>

#include <nlohmann/json.hpp>

#include "platform/core/DomainError.hpp"
#include "speech/foundation/AudioConverter.hpp"
#include "speech/tts/styletts2/StyleTTS2Constants.hpp"
#include "speech/tts/styletts2/StyleTTS2Error.hpp"
#include "speech/tts/styletts2/StyleTTS2GlueOps.hpp"
#include "speech/tts/styletts2/StyleTTS2Manager.hpp"
#include "speech/tts/styletts2/StyleTTS2Synthesizer.hpp"
#include "speech/tts/styletts2/StyleTTS2TextCleaner.hpp"
#include "tests/speech/frontend/G2PTestModels.hpp"
#include "tests/support/FakeHub.hpp"
#include "tests/support/ModelForge.hpp"
#include "tests/support/StyleTTS2Forge.hpp"
#include "tests/support/TempDir.hpp"
#include "tests/support/Thrown.hpp"

namespace vocastrand::tts::styletts2 {
namespace {

namespace fs = std::filesystem;
using testsupport::thrownBy;

// Runs the synthesizer, its model store and the manager end to end on forged models, and compares
// the audio with samples predicted by plain arithmetic. The helpers rebuild what the stages should
// return from the token ids, the mel's mean, the seed and the blend weights. The fixture forges
// the repositories once per suite and copies them into a fresh cache for each test, so tests may
// overwrite or delete models freely. A store must be loaded, and a manager initialised, before
// use; by default the registry address leads nowhere, so downloads work only where a test starts
// its own hub.
double mean(const std::vector<float>& values) {
  return std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
}

// What the forged stages make of `ids` with a reference mel of mean `melMean`.
std::vector<double> expectedSamples(const std::vector<std::int32_t>& ids, double melMean, std::uint64_t seed,
                                    float alpha, float beta, int samplesPerFrame) {
  // The draw order is part of the contract: 256 initial values come first, then 1024 more from the
  // same stream. Swapping the two calls would change every predicted style.
  StyleTTS2NoiseSource noise(seed);
  const auto init = noise.nextGaussianArray(256);
  const auto aux = noise.nextGaussianArray(1024);
  // The ids are summed, and each token adds 1 more through the attention mask, so {2, 4} gives 8.
  const double embeddingSum = std::accumulate(ids.begin(), ids.end(), 0.0) + static_cast<double>(ids.size());
  std::vector<float> sPred(256);
  std::vector<float> refS(256);
  for (int i = 0; i < 256; ++i) {
    // The 1024 auxiliary values act as four blocks of 256, added element by element to the initial
    // noise.
    sPred[i] = static_cast<float>(init[i] + (aux[i] + aux[256 + i] + aux[512 + i] + aux[768 + i]) + 0.001 * embeddingSum);
    refS[i] = static_cast<float>(melMean + 0.001 * i);
  }
  const auto style = StyleTTS2GlueOps::blendStyle(sPred, refS, alpha, beta);
  const double offset = mean(style.ref128) + mean(style.s128);
  std::vector<std::int32_t> owners;
  // An id lasts 1 + id % 3 frames: id 0 one, id 43 two, id 2 three.
  for (const auto id : ids) owners.insert(owners.end(), static_cast<std::size_t>(1 + id % 3), id);
  std::vector<double> samples;
  for (std::size_t f = 0; f < owners.size(); ++f) {
    // Each frame takes the owner of the frame before it, and the first repeats its own. Owners 2,
    // 2, 2, 4, 4 therefore sound as 2, 2, 2, 2, 4.
    const double value = 101.0 * owners[f == 0 ? 0 : f - 1] + offset;
    samples.insert(samples.end(), static_cast<std::size_t>(2 * samplesPerFrame), value);
  }
  // Output of 50 samples or fewer becomes empty; without the test the unsigned subtraction would
  // wrap to a huge size.
  samples.resize(samples.size() > 50 ? samples.size() - 50 : 0);
  return samples;
}

void expectSamples(const std::vector<float>& actual, const std::vector<double>& expected) {
  // A failed ASSERT leaves this helper but not the calling test. It also keeps the loop from
  // indexing past the shorter list.
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i) {
    // The tolerance is 0.002 up to a magnitude of 100 and grows in proportion above it, since
    // float spacing grows too: near 8383 it is about 0.17.
    ASSERT_NEAR(actual[i], expected[i], 2e-3 * std::max(1.0, std::fabs(expected[i]) / 100.0)) << i;
  }
}

std::vector<std::int32_t> idsOf(std::size_t count) {
  std::vector<std::int32_t> ids(count);
  // Ids stay within 0 to 176 and start at 0. As 7 and 177 share no factor, the first 177 ids are
  // all different.
  for (std::size_t i = 0; i < count; ++i) ids[i] = static_cast<std::int32_t>((i * 7) % 177);
  return ids;
}

// A reference mel of `frames` frames whose mean is 0.25.
std::vector<float> melOf(std::int64_t frames) {
  std::vector<float> mel(static_cast<std::size_t>(80 * frames));
  // 80 x frames is even, so both values occur equally often and the mean is exactly 0.25, whatever
  // the frame count.
  for (std::size_t i = 0; i < mel.size(); ++i) mel[i] = (i % 2 == 0) ? 0.0F : 0.5F;
  return mel;
}

class StyleTTS2PipelineTest : public ::testing::Test {
 protected:
  // Forging happens once for the suite. The bucket models live apart from the defaults, so a test
  // has to copy or download them before a longer token list can run.
  static void SetUpTestSuite() {
    forged_ = new testsupport::TempDir("styletts2-forged");
    testsupport::writeStyleTTS2Repository(forged_->path() / "base");
    testsupport::writeStyleTTS2Repository(forged_->path() / "buckets", {.buckets = {64, 128, 256}, .writeDefaults = false});
  }
  static void TearDownTestSuite() { delete forged_; }

  // A cache root whose styletts2 folder holds the default models (S = 3) and the given buckets.
  fs::path cacheWith(const std::vector<int>& buckets = {}) {
    // The models go into the styletts2 subfolder, but the cache root is returned, because the
    // store and the manager add that folder themselves.
    const fs::path repo = root_ / "styletts2";
    fs::create_directories(repo);
    // Overwriting lets one test call this twice on the same root, as the store test does.
    fs::copy(forged_->path() / "base", repo, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    for (const int bucket : buckets) {
      // A bucket is usable only as a pair: the BERT model and the diffusion sampler of the same
      // token length.
      for (const std::string stem : {"bert_fp16_t", "fused_diffusion_sampler_fp16_t"}) {
        const std::string name = stem + std::to_string(bucket) + ".mlmodelc";
        fs::copy(forged_->path() / "buckets" / name, repo / name, fs::copy_options::recursive);
      }
    }
    return root_.path();
  }
  // The cache has no buckets here, so lists of more than 57 tokens need a hub.
  std::shared_ptr<StyleTTS2ModelStore> loadedStore() {
    auto store = std::make_shared<StyleTTS2ModelStore>(cacheWith(), platform::ml::MLComputeUnits::all);
    store->loadIfNeeded();
    return store;
  }
  // The lexicon text is written as given, so a test can also plant broken JSON.
  void writeManagerFiles(const std::string& lexiconJson) {
    g2ptest::writeEnglishModels(root_ / "rivaru");
    std::ofstream(root_ / "rivaru" / "us_lexicon_cache.json") << lexiconJson;
  }
  fs::path writeReference(const std::vector<float>& samples) {
    const auto bytes = AudioWAV::data(samples, 24000, false);
    return root_.write("voice.wav", std::string(bytes.begin(), bytes.end()));
  }

  testsupport::TempDir root_{"styletts2-cache"};
  // Stands for a registry that cannot be reached. A test that needs downloads sets the variable
  // again for its own scope.
  testsupport::ScopedEnv noHub_{"REGISTRY_URL", "http://127.0.0.1:9"};
  testsupport::ScopedEnv ci_{"CI", nullptr};
  static testsupport::TempDir* forged_;
};
// A pointer ties the folder's life to the suite's set-up and tear-down instead of to static
// initialisation and program exit.
testsupport::TempDir* StyleTTS2PipelineTest::forged_ = nullptr;

TEST_F(StyleTTS2PipelineTest, StagesChainIntoThePredictedSamples) {
  const StyleTTS2Synthesizer synthesizer(loadedStore());
  const std::vector<std::int32_t> ids{0, 43, 44, 16, 83, 5};
  const auto samples = synthesizer.synthesize(ids, melOf(7), 7, 0.3F, 0.7F, 42);
  // These ids last 1 + 2 + 3 + 2 + 3 + 3 = 14 frames, so 14 x 6 - 50 = 34 samples are left to
  // compare.
  expectSamples(samples, expectedSamples(ids, 0.25, 42, 0.3F, 0.7F, 3));
  // The one-frame shift: ids 2 (3 frames), 4 (2 frames), then 0s give 2, 2, 2, 2, 4, 4, 0 after it.
  const auto shifted = synthesizer.synthesize({2, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, melOf(3), 3, 0.0F, 0.0F, 1);
  // With both weights at 0 the style is the reference alone. Its halves average 0.25 + 0.001 x
  // 63.5 (indices 0 to 127) and 0.25 + 0.001 x 191.5 (128 to 255), 0.755 together.
  const double offset = 0.25 + 0.001 * 63.5 + 0.25 + 0.001 * 191.5;
  for (const auto& [frame, id] : {std::pair{0, 2}, {1, 2}, {2, 2}, {3, 2}, {4, 4}, {5, 4}, {6, 0}}) {
    // A frame covers 2 x 3 = 6 samples, so this reads its first one. The trailing 0s keep all
    // seven frames clear of the 50-sample trim.
    EXPECT_NEAR(shifted[static_cast<std::size_t>(frame * 6)], 101.0 * id + offset, 1e-3) << frame;
  }
}

TEST_F(StyleTTS2PipelineTest, SeedsDriveOnlyTheSampledStyle) {
  const StyleTTS2Synthesizer synthesizer(loadedStore());
  const auto ids = idsOf(20);
  // With alpha = beta = 0 the sampled style is weighed by 0 everywhere.
  EXPECT_EQ(synthesizer.synthesize(ids, melOf(4), 4, 0.0F, 0.0F, 1), synthesizer.synthesize(ids, melOf(4), 4, 0.0F, 0.0F, 99));
  EXPECT_NE(synthesizer.synthesize(ids, melOf(4), 4, 0.3F, 0.7F, 1), synthesizer.synthesize(ids, melOf(4), 4, 0.3F, 0.7F, 99));
  // Seed 0 gives the same samples as this fixed constant, so 0 does not select a stream of its
  // own.
  EXPECT_EQ(synthesizer.synthesize(ids, melOf(4), 4, 0.3F, 0.7F, 0),
            synthesizer.synthesize(ids, melOf(4), 4, 0.3F, 0.7F, 0xDEADBEEFCAFEBABEULL));
}

TEST_F(StyleTTS2PipelineTest, AStopRequestEndsTheCall) {
  const StyleTTS2Synthesizer synthesizer(loadedStore());
  std::stop_source stop;
  // The stop is requested before the call, so the result does not depend on timing. The exception
  // is the platform's cancellation type, not a StyleTTS2Error.
  stop.request_stop();
  EXPECT_THROW(synthesizer.synthesize(idsOf(5), melOf(2), 2, 0.3F, 0.7F, 1, stop.get_token()), platform::CancellationError);
}

TEST_F(StyleTTS2PipelineTest, LongerTokenListsFetchTheirBucketOnce) {
  testsupport::FakeHub hub;
  testsupport::publishStyleTTS2(hub, forged_->path() / "buckets");
  // Replaces the fixture's dead address. It is declared after the hub, so the variable is restored
  // before the hub goes away.
  testsupport::ScopedEnv registry{"REGISTRY_URL", hub.baseURL().c_str()};
  const auto store = loadedStore();
  const StyleTTS2Synthesizer synthesizer(store);
  const struct {
    std::size_t tokens;
    std::vector<int> buckets;
  } cases[] = {{57, {}}, {58, {64}}, {64, {64}}, {65, {64, 128}}, {256, {64, 128, 256}}};
  // The order of the cases matters, because one store serves them all and its loaded lists only
  // grow. 57 tokens still use the default models; 58 is the first count to need a bucket, and 64
  // reuses it.
  for (const auto& c : cases) {
    const auto ids = idsOf(c.tokens);
    expectSamples(synthesizer.synthesize(ids, melOf(2), 2, 0.3F, 0.7F, 5), expectedSamples(ids, 0.25, 5, 0.3F, 0.7F, 3));
    EXPECT_EQ(store->loadedBertBuckets(), c.buckets) << c.tokens;
    EXPECT_EQ(store->loadedSamplerBuckets(), c.buckets) << c.tokens;
  }
  // Each bucket came as its "t<size>" variant: its two bundles, once.
  EXPECT_EQ(hub.requestsMentioning("bert_fp16_t64.mlmodelc/model.pt"), 1u);
  EXPECT_EQ(hub.requestsMentioning("fused_diffusion_sampler_fp16_t64.mlmodelc/model.pt"), 1u);
  EXPECT_EQ(hub.requestsMentioning("bert_fp16_t128.mlmodelc/model.pt"), 1u);
  EXPECT_EQ(hub.requestsMentioning("bert_fp16_t256.mlmodelc/model.pt"), 1u);
  EXPECT_TRUE(fs::exists(root_ / "styletts2" / "fused_diffusion_sampler_fp16_t128.mlmodelc" / "coremldata.bin"));
  // 257 is one more than the largest bucket holds, and the error carries the count.
  const auto tooLong = thrownBy<StyleTTS2Error>([&] { synthesizer.synthesize(idsOf(257), melOf(2), 2, 0.3F, 0.7F, 5); });
  ASSERT_TRUE(tooLong);
  EXPECT_EQ(tooLong->textForm(), "noBucketAvailable(tokenCount: 257)");
}

TEST_F(StyleTTS2PipelineTest, BucketDownloadFailuresNameTheBucket) {
  const StyleTTS2Synthesizer synthesizer(loadedStore());
  // 100 tokens need the 128 bucket, which is neither in the cache nor reachable.
  const auto error = thrownBy<StyleTTS2Error>([&] { synthesizer.synthesize(idsOf(100), melOf(2), 2, 0.3F, 0.7F, 5); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), StyleTTS2ErrorKind::downloadFailed);
  // Only the start of the message is compared, since what follows depends on how the transfer
  // failed.
  EXPECT_EQ(std::string(error->what()).rfind("StyleTTS2 download failed: bucket T=128 \u2014 ", 0), 0u) << error->what();
}

TEST_F(StyleTTS2PipelineTest, TheTailTrimTakesFiftySamples) {
  // One token of id 0 lasts one frame: 2 decoder frames of S samples.
  for (const auto& [perFrame, kept] : {std::pair{25, 0}, {26, 2}}) {
    testsupport::TempDir cache{"styletts2-trim"};
    testsupport::writeStyleTTS2Repository(cache / "styletts2", {.samplesPerFrame = perFrame});
    auto store = std::make_shared<StyleTTS2ModelStore>(cache.path(), platform::ml::MLComputeUnits::cpuOnly);
    store->loadIfNeeded();
    // 25 samples per decoder frame give 50, all of which the trim takes; 26 give 52 and leave 2.
    EXPECT_EQ(StyleTTS2Synthesizer(store).synthesize({0}, melOf(1), 1, 0.3F, 0.7F, 1).size(), static_cast<std::size_t>(kept));
  }
}

TEST_F(StyleTTS2PipelineTest, StageOutputsOfTheWrongSizeOrCountAreRefused) {
  const fs::path root = cacheWith();
  // A reference encoder answering 255 values.
  testsupport::ModelForge(R"(
def forward(self, mel: Tensor) -> Dict[str, Tensor]:
    return {"ref_s": torch.zeros(1, 255) + mel.mean()}
)")
      .rangedInput("mel", platform::ml::MLMultiArrayDataType::float32, {1, 1, 80, 4}, {{1, 1}, {1, 1}, {80, 80}, {1, -1}})
      .output("ref_s", platform::ml::MLMultiArrayDataType::float32, {1, 255})
      .write(root / "styletts2" / "ref_encoder_fp16.mlmodelc");
  auto store = std::make_shared<StyleTTS2ModelStore>(root, platform::ml::MLComputeUnits::all);
  store->loadIfNeeded();
  const auto shortStyle = thrownBy<StyleTTS2Error>([&] { StyleTTS2Synthesizer(store).synthesize({1, 2}, melOf(2), 2, 0.3F, 0.7F, 1); });
  ASSERT_TRUE(shortStyle);
  EXPECT_EQ(std::string(shortStyle->what()), "StyleTTS2 ref_encoder tensor shape mismatch: expected 256 values, got 255 values");

  // A one-output stage reads the first of its output names in byte order, whatever else it has.
  testsupport::ModelForge(R"(
def forward(self, mel: Tensor) -> Dict[str, Tensor]:
    style = (mel.mean() + 0.001 * torch.arange(256).float()).unsqueeze(0)
    return {"b_junk": torch.zeros(1, 3), "a_ref_s": style, "Z_wide": torch.zeros(1, 300)}
)")
      .rangedInput("mel", platform::ml::MLMultiArrayDataType::float32, {1, 1, 80, 4}, {{1, 1}, {1, 1}, {80, 80}, {1, -1}})
      .output("b_junk", platform::ml::MLMultiArrayDataType::float32, {1, 3})
      .output("a_ref_s", platform::ml::MLMultiArrayDataType::float32, {1, 256})
      .output("Z_wide", platform::ml::MLMultiArrayDataType::float32, {1, 300})
      .write(root / "styletts2" / "ref_encoder_fp16.mlmodelc");
  // The loaded models stay in memory, so the replaced folder is read only after an unload and a
  // new load.
  store->unload();
  store->loadIfNeeded();
  // Byte order puts capitals before lower case, so Z_wide with its 300 values comes ahead of
  // a_ref_s, which has the right size.
  EXPECT_EQ(thrownBy<StyleTTS2Error>([&] { StyleTTS2Synthesizer(store).synthesize({1, 2}, melOf(2), 2, 0.3F, 0.7F, 1); })->what(),
            std::string("StyleTTS2 ref_encoder tensor shape mismatch: expected 256 values, got 300 values"));

  // A BERT model with one output.
  testsupport::ModelForge(R"(
def forward(self, tokens: Tensor, attention_mask: Tensor) -> Dict[str, Tensor]:
    return {"a_bert_dur": tokens.float().unsqueeze(2)}
)")
      .input("tokens", platform::ml::MLMultiArrayDataType::int32, {1, 57})
      .input("attention_mask", platform::ml::MLMultiArrayDataType::int32, {1, 57})
      .output("a_bert_dur", platform::ml::MLMultiArrayDataType::float32, {1, 57, 1})
      .write(root / "styletts2" / "bert_fp16.mlmodelc");
  store->unload();
  store->loadIfNeeded();
  // The faulty reference encoder is still in place, yet BERT's error is the one reported: BERT's
  // outputs are checked before the reference style.
  EXPECT_EQ(std::string(thrownBy<StyleTTS2Error>([&] { StyleTTS2Synthesizer(store).synthesize({1}, melOf(2), 2, 0.3F, 0.7F, 1); })->what()),
            "StyleTTS2 bert inference failed: expected 2 outputs, got 1");
  // The synthesizer refuses an empty id list as a shape error, whereas the manager turns blank
  // text into empty audio.
  EXPECT_EQ(thrownBy<StyleTTS2Error>([&] { StyleTTS2Synthesizer(store).synthesize({}, melOf(2), 2, 0.3F, 0.7F, 1); })->kind(),
            StyleTTS2ErrorKind::invalidTensorShape);
}

TEST_F(StyleTTS2PipelineTest, StoreLoadsUnloadsAndReportsMissingFiles) {
  auto store = std::make_shared<StyleTTS2ModelStore>(cacheWith(), platform::ml::MLComputeUnits::cpuOnly);
  EXPECT_EQ(thrownBy<StyleTTS2Error>([&] { store->textEncoder(); })->kind(), StyleTTS2ErrorKind::notInitialized);
  store->loadIfNeeded();
  EXPECT_EQ(store->decoderPre()->configuration().computeUnits, platform::ml::MLComputeUnits::cpuOnly);
  // Up to 57 tokens the store hands out the default model itself, the same object and not a copy.
  EXPECT_EQ(store->bertModel(57), store->bert());
  store->unload();
  EXPECT_EQ(thrownBy<StyleTTS2Error>([&] { store->decoderUpsample(); })->kind(), StyleTTS2ErrorKind::notInitialized);
  EXPECT_EQ(store->repoDir(), root_ / "styletts2");
  auto other = std::make_shared<StyleTTS2ModelStore>(cacheWith(), platform::ml::MLComputeUnits::all);
  other->loadIfNeeded();
  // Asking for all units does not reach every model unchanged: the reference encoder gets CPU and
  // GPU, the text encoder the CPU alone.
  EXPECT_EQ(other->refEncoder()->configuration().computeUnits, platform::ml::MLComputeUnits::cpuAndGPU);
  EXPECT_EQ(other->textEncoder()->configuration().computeUnits, platform::ml::MLComputeUnits::cpuOnly);
  // This is pure size mapping, so even 1 and 57 map to 64. That the default model takes up to 57
  // tokens is decided elsewhere, in the model lookup.
  for (int n : {1, 57, 58, 64}) EXPECT_EQ(StyleTTS2ModelStore::resolveBucket(n), 64) << n;
  EXPECT_EQ(StyleTTS2ModelStore::resolveBucket(65), 128);
  EXPECT_EQ(StyleTTS2ModelStore::resolveBucket(256), 256);
}

// ---- manager ---------------------------------------------------------------------------------

std::string lexiconJson(int longRun) {
  // The run length sets how many phonemes "long" has, which lets a test fill a chunk to its limit.
  // The empty table is spelled as an object because bare braces would become a JSON null.
  const nlohmann::json lower = {{"hello", {"h", "\u025B", "l", "O"}},
                                {"world", {"w", "\u025C", "\u0279", "l", "d"}},
                                {"long", std::vector<std::string>(static_cast<std::size_t>(longRun), "a")}};
  return nlohmann::json{{"lower", lower}, {"caseSensitive", nlohmann::json::object()}}.dump();
}

TEST_F(StyleTTS2PipelineTest, ManagerSpeaksTextIpaAndTokens) {
  // The 256 bucket is placed in the cache beforehand, since the long chunks below need it and no
  // hub is running.
  cacheWith({256});
  writeManagerFiles(lexiconJson(255));
  StyleTTS2Manager manager(root_.path(), platform::ml::MLComputeUnits::all);
  EXPECT_FALSE(manager.isAvailable());
  EXPECT_EQ(thrownBy<StyleTTS2Error>([&] { manager.synthesize("hello", root_ / "voice.wav"); })->kind(),
            StyleTTS2ErrorKind::notInitialized);
  manager.initialize();
  EXPECT_TRUE(manager.isAvailable());
  const fs::path voice = writeReference(std::vector<float>(4800, 0.1F));
  const auto mel = manager.referenceMel(voice);
  // 4800 samples at a hop of 300 give 4800 / 300 + 1 = 17 frames.
  EXPECT_EQ(mel.frames, 17);
  // The prediction uses the measured mean of the real mel, so it does not depend on the
  // extractor's exact values.
  const double melMean = mean(mel.mel);

  // One chunk: the phonemes with the pad in front, in one pipeline call.
  const std::string phonemes = "h\u025Blo\u028A , w\u025C\u0279ld .";
  const auto ids = StyleTTS2TextCleaner::encode(phonemes, true);
  const auto spoken = manager.synthesize("Hello, world.", voice, 0.3F, 0.7F, 9);
  expectSamples(spoken, expectedSamples(ids, melMean, 9, 0.3F, 0.7F, 3));
  // Text, IPA, ids with a voice file and ids with a ready mel must agree sample for sample: they
  // differ only in where they enter the same path.
  EXPECT_EQ(manager.synthesizeIpa(phonemes, voice, 0.3F, 0.7F, 9), spoken);
  EXPECT_EQ(manager.synthesize(ids, voice, 0.3F, 0.7F, 9), spoken);
  EXPECT_EQ(manager.synthesize(ids, mel.mel, mel.frames, 0.3F, 0.7F, 9), spoken);

  // Two chunks of the longest length, 255 characters, each with its own pad (256 ids, the largest
  // bucket), joined end to end.
  const std::string run(255, 'a');
  std::vector<std::int32_t> chunkIds{0};
  // 43 is the id of "a". It lasts 2 frames, so a chunk has 1 + 255 x 2 = 511 frames and 511 x 6 -
  // 50 = 3016 samples.
  chunkIds.insert(chunkIds.end(), 255, 43);
  auto expected = expectedSamples(chunkIds, melMean, 4, 0.3F, 0.7F, 3);
  // The second chunk is predicted with the same seed: the noise starts afresh for each chunk, and
  // each loses its own 50-sample tail before joining.
  const auto second = expectedSamples(chunkIds, melMean, 4, 0.3F, 0.7F, 3);
  expected.insert(expected.end(), second.begin(), second.end());
  expectSamples(manager.synthesize("long long", voice, 0.3F, 0.7F, 4), expected);
  // As IPA the same string is one list of 512 ids: too long for any bucket.
  EXPECT_EQ(thrownBy<StyleTTS2Error>([&] { manager.synthesizeIpa(run + " " + run, voice); })->kind(),
            StyleTTS2ErrorKind::noBucketAvailable);
}

TEST_F(StyleTTS2PipelineTest, BlankInputIsNoSpeechAtAll) {
  // Decoder frames of 30 samples: a pad-only utterance would leave 10 samples after the trim.
  testsupport::writeStyleTTS2Repository(root_ / "styletts2", {.samplesPerFrame = 30});
  writeManagerFiles(lexiconJson(3));
  StyleTTS2Manager manager(root_.path(), platform::ml::MLComputeUnits::all);
  manager.initialize();
  const fs::path voice = writeReference(std::vector<float>(2400, 0.1F));
  // A list holding just the pad is not blank input: it runs and leaves 2 x 30 - 50 = 10 samples.
  // Blank text must not end up here.
  EXPECT_EQ(manager.synthesize(std::vector<std::int32_t>{0}, voice).size(), 10u);
  EXPECT_EQ(manager.synthesize(".", voice).size(), 6u * 30u - 50u);  // pad, "." (4: 2 frames)
  for (const char* blank : {"", " \n ", "\t"}) {
    EXPECT_TRUE(manager.synthesize(blank, voice).empty()) << blank;
    EXPECT_TRUE(manager.synthesizeIpa(blank, voice).empty()) << blank;
  }
}

TEST_F(StyleTTS2PipelineTest, ManagerDownloadsIntoAnEmptyCacheThenWorksFromIt) {
  testsupport::FakeHub hub;
  testsupport::ScopedEnv registry{"REGISTRY_URL", hub.baseURL().c_str()};
  // Nothing published yet: the default models cannot come.
  StyleTTS2Manager failing(root_.path(), platform::ml::MLComputeUnits::all);
  const auto missing = thrownBy<StyleTTS2Error>([&] { failing.initialize(); });
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->kind(), StyleTTS2ErrorKind::downloadFailed);
  EXPECT_FALSE(failing.isAvailable());

  // Publishing after the failure shows that a failed initialisation leaves nothing behind that
  // would block the next one.
  testsupport::publishStyleTTS2(hub, forged_->path() / "base");
  testsupport::TempDir staging{"styletts2-rivaru"};
  g2ptest::writeEnglishModels(staging.path());
  hub.addFolder("Orvantide/rivaru-82m-coreml", staging.path());
  hub.addFile("Orvantide/rivaru-82m-coreml", "us_lexicon_cache.json", lexiconJson(3));
  failing.initialize();  // a later call starts again
  EXPECT_TRUE(failing.isAvailable());
  for (const char* file : {"styletts2/decoder_upsample_fp16.mlmodelc/model.pt", "rivaru/G2PDecoder.mlmodelc/model.pt",
                           "rivaru/g2p_vocab.json", "rivaru/us_lexicon_cache.json"}) {
    EXPECT_TRUE(fs::exists(root_ / file)) << file;
  }
  // No bucket came with the default models.
  EXPECT_FALSE(fs::exists(root_ / "styletts2" / "bert_fp16_t64.mlmodelc"));
  const fs::path voice = writeReference(std::vector<float>(2400, 0.1F));
  const auto mel = failing.referenceMel(voice);
  expectSamples(failing.synthesize("hello", voice, 0.3F, 0.7F, 3),
                expectedSamples(StyleTTS2TextCleaner::encode("h\u025Blo\u028A", true), mean(mel.mel), 3, 0.3F, 0.7F, 3));

  // A second manager finds everything in the cache.
  hub.clearLog();
  StyleTTS2Manager second(root_.path(), platform::ml::MLComputeUnits::cpuOnly);
  second.initialize();
  EXPECT_TRUE(second.isAvailable());
  // The registry still points at a working hub, so an empty log means that nothing was asked for,
  // not that requests failed.
  EXPECT_TRUE(hub.requests().empty());
}

TEST_F(StyleTTS2PipelineTest, ManagerCleansUpAndInitialisesAgain) {
  cacheWith();
  writeManagerFiles(lexiconJson(3));
  StyleTTS2Manager manager(root_.path(), platform::ml::MLComputeUnits::all);
  manager.initialize();
  manager.initialize();  // a no-op
  const fs::path voice = writeReference(std::vector<float>(2400, -0.2F));
  const auto before = manager.synthesize("hello", voice);
  ASSERT_FALSE(before.empty());
  // Holding the store past the cleanup shows that its models are unloaded, not merely that the
  // manager let go of its pointer.
  const auto store = manager.store();
  manager.cleanup();
  EXPECT_FALSE(manager.isAvailable());
  EXPECT_EQ(thrownBy<StyleTTS2Error>([&] { store->textEncoder(); })->kind(), StyleTTS2ErrorKind::notInitialized);
  // Every way into the manager is tried, as each has to refuse by itself once the models are gone.
  for (const auto& call : std::vector<std::function<void()>>{
           [&] { manager.synthesize("hello", voice); }, [&] { manager.synthesizeIpa("a", voice); },
           [&] { manager.synthesize(std::vector<std::int32_t>{0, 43}, voice); }, [&] { manager.referenceMel(voice); }}) {
    EXPECT_EQ(thrownBy<StyleTTS2Error>(call)->kind(), StyleTTS2ErrorKind::notInitialized);
  }
  manager.initialize();  // files present: no hub needed
  // No seed is passed in either call, so equal audio also requires the default seed to be fixed.
  EXPECT_EQ(manager.synthesize("hello", voice), before);
  // A reference file that does not decode.
  const fs::path broken = root_.write("broken.wav", "not audio at all");
  EXPECT_EQ(thrownBy<StyleTTS2Error>([&] { manager.synthesize("hello", broken); })->kind(),
            StyleTTS2ErrorKind::unsupportedReferenceAudio);
}

TEST_F(StyleTTS2PipelineTest, ManagerFallsBackToG2PWhenTheLexiconFails) {
  cacheWith();
  writeManagerFiles("{ this is not json");
  StyleTTS2Manager manager(root_.path(), platform::ml::MLComputeUnits::all);
  // An unreadable lexicon does not make initialisation fail; words then go to the G2P model.
  manager.initialize();
  const fs::path voice = writeReference(std::vector<float>(2400, 0.3F));
  // "hello" is spelled by the G2P model as H E L L O, its O expanded.
  EXPECT_EQ(manager.synthesize("hello", voice, 0.3F, 0.7F, 2), manager.synthesizeIpa("HELLo\u028A", voice, 0.3F, 0.7F, 2));
}

}  // namespace
}  // namespace vocastrand::tts::styletts2
