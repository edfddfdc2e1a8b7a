// The Brevant model store, synthesizer and manager over a tiny forged repository (see
// PhonemeEngineForge.hpp): token j lasts 1 + (id_j mod 3) frames, its latent is
// 0.01 id_j + 0.0001 c + noiseScale x (0.5 e), and every decoder sample of frame t is the channel-0
// latent of that frame plus the bucket's mark B / 1e6.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/core/DomainError.hpp"
#include "speech/tts/brevant/BrevantError.hpp"
#include "speech/tts/brevant/BrevantManager.hpp"
#include "speech/tts/brevant/BrevantModelStore.hpp"
#include "speech/tts/brevant/BrevantSymbols.hpp"
#include "speech/tts/brevant/BrevantSynthesizer.hpp"
#include "speech/tts/common/PairedGaussianSource.hpp"
#include "tests/speech/frontend/G2PTestModels.hpp"
#include "tests/support/FakeHub.hpp"
#include "tests/support/PhonemeEngineForge.hpp"
#include "tests/support/TempDir.hpp"
#include "tests/support/Thrown.hpp"

namespace vocastrand::tts::brevant {
namespace {

namespace fs = std::filesystem;
using testsupport::thrownBy;
using Ids = std::vector<std::int32_t>;
using Units = platform::ml::MLComputeUnits;

// Latent channels of the nano variant, and therefore the number of noise values that one frame
// uses up.
constexpr int nanoChannels = 128;

// Frames per token at speed 1 in the forged encoder.
long long framesOf(std::int32_t id) { return 1 + id % 3; }

// The samples the forged models give for `tokens` (nano), before fade and clamp.
std::vector<float> rawSamples(const Ids& tokens, float noiseScale, std::uint64_t seed, int bucket) {
  // The bucket's mark lets a comparison tell which decoder ran. 256 adds 0.000256 and 384 adds
  // 0.000384; the gap of 0.000128 is well above the 0.00002 that expectNear allows.
  PairedGaussianSource noise(seed);
  std::vector<float> samples;
  for (const std::int32_t id : tokens) {
    for (long long k = 0; k < framesOf(id); ++k) {
      float channelZero = 0;
      for (int c = 0; c < nanoChannels; ++c) {
        // A value is drawn for each channel although only channel 0 is heard. Noise is consumed
        // frame by frame and, within a frame, channel by channel; drawing just one value here
        // would shift the noise of every later frame.
        const float epsilon = noise.next();
        if (c == 0) channelZero = 0.01F * static_cast<float>(id) + noiseScale * (epsilon * 0.5F);
      }
      // One frame becomes 256 equal samples.
      samples.insert(samples.end(), 256, channelZero + static_cast<float>(bucket) / 1e6F);
    }
  }
  return samples;
}

// Applies the synthesizer's own last two steps, fade first and clamp second. The order shows for
// loud samples: 2.0 at half fade ends as 1.0, while clamping first would give 0.5. The argument is
// taken by value, so the caller's samples stay raw.
std::vector<float> finished(std::vector<float> samples) {
  BrevantSynthesizer::edgeFade(samples);
  BrevantSynthesizer::clamp(samples);
  return samples;
}

void expectNear(const std::vector<float>& actual, const std::vector<float>& expected) {
  // The size is asserted first, so the loop cannot read past the shorter vector. A failed ASSERT
  // leaves only this helper; the calling test goes on.
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i) ASSERT_NEAR(actual[i], expected[i], 2e-5) << i;
}

// Parentheses matter: Ids{count, id} would be a list of two elements.
Ids repeated(std::int32_t id, std::size_t count) { return Ids(count, id); }

// The forged repositories are written once for the suite, and each test copies what it needs into
// a cache root of its own, which it may then damage or delete. The registry variable points away
// from any real hub, so a test that needs a download must start a FakeHub and override the
// variable in its own scope.
class BrevantPipelineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    forged_ = new testsupport::TempDir("brevant-forged");
    testsupport::writeBrevantRepository(forged_->path() / "nano");
    // A second repository with a single decoder bucket and an encoder whose means are too short,
    // for the check of output shapes.
    testsupport::writeBrevantRepository(forged_->path() / "short", {.buckets = {256}, .shortMeans = true});
  }
  static void TearDownTestSuite() { delete forged_; }

  // A cache root whose nano folder holds the forged repository.
  fs::path cache(const std::string& which = "nano") {
    // The store is given the root and finds this subfolder by itself, which is why the function
    // returns the root and not the folder.
    const fs::path folder = root_ / "brevant-v2-coreml" / "nano";
    fs::create_directories(folder);
    // Overwriting lets a test call this more than once, and lets the nano files replace the short
    // ones later in the same test. Files that exist only in the target stay.
    fs::copy(forged_->path() / which, folder, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    if (which != "nano") {
      // The other names must exist for the cache to count as complete.
      for (const int bucket : BrevantConstants::frameBuckets) {
        // Creating a folder that exists already does nothing, so the real 256 bucket keeps its
        // model and only the other names become empty folders.
        fs::create_directories(folder / ("synthesizer_f" + std::to_string(bucket) + ".mlmodelc"));
      }
    }
    return root_.path();
  }
  std::shared_ptr<BrevantModelStore> loadedStore() {
    // The files are copied before the store loads, so loading finds a complete cache and needs no
    // download.
    auto store = std::make_shared<BrevantModelStore>(BrevantVariant::nano, cache(), Units::cpuOnly);
    store->loadIfNeeded();
    return store;
  }
  void writeFrontEnd(const std::string& lexiconJson) {
    // The models come first because an output stream does not create folders, and nothing else in
    // this fixture makes this one.
    g2ptest::writeEnglishModels(root_ / "rivaru");
    std::ofstream(root_ / "rivaru" / "us_lexicon_cache.json") << lexiconJson;
  }

  // Must be declared before xdgCache_, whose initializer reads its path: members are initialized
  // in the order of their declaration.
  testsupport::TempDir root_{"brevant-cache"};
  testsupport::ScopedEnv noHub_{"REGISTRY_URL", "http://127.0.0.1:9"};
  testsupport::ScopedEnv ci_{"CI", nullptr};
  testsupport::ScopedEnv xdgCache_{"XDG_CACHE_HOME", (root_.path() / "xdg-cache").c_str()};
  // Shared by the tests of the suite, which only read from it; changes go to the copies under
  // root_.
  static testsupport::TempDir* forged_;
};
testsupport::TempDir* BrevantPipelineTest::forged_ = nullptr;

// ---- store -----------------------------------------------------------------------------------

TEST_F(BrevantPipelineTest, FrameCountsChooseTheSmallestBucketThatFits) {
  // Limits are inclusive: 256 frames still use the 256 bucket, and 257 move up to 384.
  const struct {
    long long frames;
    int bucket;
  } cases[] = {{1, 256}, {256, 256}, {257, 384}, {640, 640}, {1024, 1024}, {1025, 2048}, {2048, 2048}};
  for (const auto& c : cases) EXPECT_EQ(BrevantModelStore::bucketFor(c.frames), c.bucket) << c.frames;
  BrevantModelStore unloaded(BrevantVariant::nano, root_.path(), Units::cpuOnly);
  // The length is checked before the loading state: even a store that was never loaded reports
  // 2049 frames as an overflow. With 300 frames, which would fit, the same store says that it is
  // not initialized.
  const auto overflow = thrownBy<BrevantError>([&] { unloaded.synthesizer(2049); });
  ASSERT_TRUE(overflow);
  EXPECT_EQ(overflow->kind(), BrevantErrorKind::durationOverflow);
  EXPECT_STREQ(overflow->what(), "Predicted duration 2049 frames exceeds the largest bucket (2048); shorten the input chunk.");
  const auto early = thrownBy<BrevantError>([&] { unloaded.synthesizer(300); });
  ASSERT_TRUE(early);
  EXPECT_EQ(early->kind(), BrevantErrorKind::notInitialized);
  const auto noEncoder = thrownBy<BrevantError>([&] { unloaded.encoder(); });
  ASSERT_TRUE(noEncoder);
  EXPECT_EQ(noEncoder->kind(), BrevantErrorKind::notInitialized);
  // Nothing was created under the caller's folder or the default root.
  EXPECT_FALSE(fs::exists(root_ / "brevant-v2-coreml"));
  EXPECT_FALSE(fs::exists(root_ / "xdg-cache"));
}

TEST_F(BrevantPipelineTest, BucketsLoadOnceAndUnloadDropsThem) {
  const auto store = loadedStore();
  EXPECT_EQ(store->synthesizer(300).bucket, 384);
  // 384 and 290 frames both fall into the 384 bucket, and equal model handles show that it was not
  // loaded a second time.
  EXPECT_EQ(store->synthesizer(384).model, store->synthesizer(290).model);
  EXPECT_EQ(store->synthesizer(10).bucket, 256);
  // The list is in ascending order although 384 was loaded before 256.
  EXPECT_EQ(store->loadedBuckets(), (std::vector<int>{256, 384}));
  store->unload();
  EXPECT_TRUE(store->loadedBuckets().empty());
  EXPECT_NO_THROW(store->synthesizer(300));  // the folder stays known
  // After unload a decoder bucket is loaded again on request, but the encoder is not: it needs
  // another loadIfNeeded.
  EXPECT_TRUE(thrownBy<BrevantError>([&] { store->encoder(); }));
}

TEST_F(BrevantPipelineTest, ACompleteCacheIsUsedWithoutTheHubEvenWhenANameIsAnEmptyFolder) {
  testsupport::FakeHub hub;
  testsupport::ScopedEnv registry{"REGISTRY_URL", hub.baseURL().c_str()};
  cache();
  // Replaces one bucket's model with an empty folder. The completeness check goes by name, so
  // loadIfNeeded succeeds and asks the hub for nothing.
  fs::remove_all(root_ / "brevant-v2-coreml" / "nano" / "synthesizer_f512.mlmodelc");
  fs::create_directories(root_ / "brevant-v2-coreml" / "nano" / "synthesizer_f512.mlmodelc");
  BrevantModelStore store(BrevantVariant::nano, root_.path(), Units::cpuOnly);
  store.loadIfNeeded();
  // 500 frames choose the 512 bucket. Decoders load at first use, so the damage shows here, as an
  // error naming the model, and not at loadIfNeeded.
  const auto broken = thrownBy<BrevantError>([&] { store.synthesizer(500); });
  ASSERT_TRUE(broken);
  EXPECT_EQ(broken->kind(), BrevantErrorKind::corruptedModel);
  EXPECT_EQ(std::string(broken->what()).rfind("Brevant model synthesizer_f512.mlmodelc failed to load: ", 0), 0u);
  EXPECT_TRUE(hub.requests().empty());
}

TEST_F(BrevantPipelineTest, AnEmptyCacheDownloadsTheVariantAndAFailedDownloadSaysSo) {
  testsupport::FakeHub hub;
  testsupport::ScopedEnv registry{"REGISTRY_URL", hub.baseURL().c_str()};
  BrevantModelStore store(BrevantVariant::nano, root_.path(), Units::cpuOnly);
  // The hub serves no folder yet, so the listing or download fails and comes back as the store's
  // own error kind.
  const auto failed = thrownBy<BrevantError>([&] { store.loadIfNeeded(); });
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->kind(), BrevantErrorKind::downloadFailed);
  EXPECT_EQ(std::string(failed->what()).rfind("Brevant model download failed: ", 0), 0u);

  hub.addFolder("Orvantide/brevant-v2-coreml", forged_->path().parent_path() / forged_->path().filename());
  // The same store object is used again: an earlier failure does not keep it from loading once the
  // hub has the files.
  store.loadIfNeeded();
  EXPECT_TRUE(fs::exists(root_ / "brevant-v2-coreml" / "nano" / "synthesizer_f2048.mlmodelc" / "model.pt"));
  EXPECT_FALSE(fs::exists(root_ / "brevant-v2-coreml" / "micro"));
  // Clears the requests of the first download, so that the next check sees only what the second
  // store asks for.
  hub.clearLog();
  BrevantModelStore second(BrevantVariant::nano, root_.path(), Units::cpuOnly);
  second.loadIfNeeded();
  EXPECT_TRUE(hub.requests().empty());
}

// ---- synthesizer -----------------------------------------------------------------------------

TEST_F(BrevantPipelineTest, LatentsFollowTheMeansScalesAndSeededPairs) {
  const BrevantSynthesizer synthesizer(loadedStore(), BrevantVariant::nano);
  const Ids tokens = BrevantSymbols::intersperse(BrevantSymbols::sequence("h\u0259lo"));
  const auto samples = synthesizer.synthesize(tokens, 0.667F, 1.0F, 5);
  // A token lasts at most 3 frames at speed 1, so this short word stays in the 256 bucket, the
  // mark that the expected samples carry.
  expectNear(samples, finished(rawSamples(tokens, 0.667F, 5, 256)));
  // Seed 0 stands for the generator's increment; a non-zero seed repeats bit for bit.
  EXPECT_EQ(synthesizer.synthesize(tokens, 0.667F, 1.0F, 0),
            synthesizer.synthesize(tokens, 0.667F, 1.0F, 0x9E3779B97F4A7C15ULL));
  // Compared exactly, unlike the check against the reference above, which needs a tolerance for
  // rounding.
  EXPECT_EQ(synthesizer.synthesize(tokens, 0.667F, 1.0F, 5), samples);
  EXPECT_NE(synthesizer.synthesize(tokens, 0.667F, 1.0F, 6), samples);
  // Without noise the latent is the expanded means, whatever the seed.
  EXPECT_EQ(synthesizer.synthesize(tokens, 0.0F, 1.0F, 1), synthesizer.synthesize(tokens, 0.0F, 1.0F, 2));
}

TEST_F(BrevantPipelineTest, ThreeHundredFramesRunTheThreeEightyFourBucketAndAreCutToTheirLength) {
  const BrevantSynthesizer synthesizer(loadedStore(), BrevantVariant::nano);
  const Ids tokens = repeated(1, 150);  // 2 frames each
  const auto samples = synthesizer.synthesize(tokens, 0.5F, 1.0F, 11);
  // The decoder of the 384 bucket gives 384 x 256 = 98304 samples; the result must stop at the
  // 76800 that the 300 frames stand for. The fade has to come after this cut, or the end would not
  // fade to zero.
  ASSERT_EQ(samples.size(), 300u * 256u);
  expectNear(samples, finished(rawSamples(tokens, 0.5F, 11, 384)));
}

TEST_F(BrevantPipelineTest, DurationsRoundUpAndSpeedDividesBeforeTheCeiling) {
  const struct {
    std::vector<float> logw;
    float speed;
    std::vector<long long> frames;
  } cases[] = {
      {{std::log(3.0F), std::log(3.0F)}, 1.0F, {3, 3}},
      {{std::log(3.0F)}, 2.0F, {2}},                      // 1.5 rounds up
      {{std::log(0.99F * 2.0F), std::log(0.5F)}, 1.0F, {2, 1}},
      {{-100.0F}, 1.0F, {1}},                             // a tiny duration still rounds up to 1
  };
  for (const auto& c : cases) {
    // A count is the ceiling of exp(logw) / speed: at speed 2 a duration of 3 becomes 1.5 and then
    // 2. The rows with log(3) are sensitive to rounding, since a result just above 3 would give 4
    // frames.
    const auto counts = BrevantSynthesizer::frameCounts(c.logw, c.logw.size(), c.speed);
    EXPECT_EQ(counts, c.frames);
  }
}

TEST_F(BrevantPipelineTest, BadSpeedsAndUnusableDurationsAreRefusedBeforeConversion) {
  const struct {
    std::vector<float> logw;
    float speed;
    std::string detail;
  } cases[] = {
      {{0.0F}, 0.0F, "speed must be a positive finite number, got 0.0"},
      {{0.0F}, std::numeric_limits<float>::quiet_NaN(), "speed must be a positive finite number, got nan"},
      {{0.0F}, -1.0F, "speed must be a positive finite number, got -1.0"},
      {{std::numeric_limits<float>::quiet_NaN()}, 1.0F, "predicted duration of token 0 is not a usable frame count (nan)"},
      {{1.0F, 100.0F}, 1.0F, "predicted duration of token 1 is not a usable frame count (inf)"},
      {{50.0F}, 1.0F, "predicted duration of token 0 is not a usable frame count (5.1847055e+21)"},
  };
  for (const auto& c : cases) {
    // Durations are checked before they become integers. e^100 does not fit a float and turns into
    // infinity. e^50, about 5.2e21, is finite but beyond the range of a 64-bit integer, where the
    // conversion would be undefined. The message names the index of the offending token, 1 in the
    // row where token 0 is fine.
    const auto error = thrownBy<BrevantError>([&] { BrevantSynthesizer::frameCounts(c.logw, c.logw.size(), c.speed); });
    ASSERT_TRUE(error) << c.detail;
    EXPECT_EQ(error->kind(), BrevantErrorKind::inputProcessingFailed);
    EXPECT_EQ(std::string(error->what()), "Brevant input processing failed: " + c.detail);
  }
}

TEST_F(BrevantPipelineTest, TokenCountsTotalsAndShortOutputsAreRefused) {
  const BrevantSynthesizer synthesizer(loadedStore(), BrevantVariant::nano);
  const struct {
    Ids tokens;
    BrevantErrorKind kind;
    std::string text;
  } cases[] = {
      {{}, BrevantErrorKind::inputProcessingFailed, "Brevant input processing failed: token count 0 out of range (1...512)"},
      {repeated(0, 513), BrevantErrorKind::inputProcessingFailed,
       "Brevant input processing failed: token count 513 out of range (1...512)"},
  };
  for (const auto& c : cases) {
    const auto error = thrownBy<BrevantError>([&] { synthesizer.synthesize(c.tokens, 0.5F, 1.0F, 1); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), c.kind);
    EXPECT_EQ(std::string(error->what()), c.text);
  }
  // 512 tokens of 3 frames: 1536 frames fit the largest bucket; at half speed 3072 do not.
  EXPECT_EQ(synthesizer.synthesize(repeated(2, 512), 0.5F, 1.0F, 1).size(), 1536u * 256u);
  // Half speed doubles each token from 3 to 6 frames, and the total is refused with the store's
  // overflow message.
  const auto overflow = thrownBy<BrevantError>([&] { synthesizer.synthesize(repeated(2, 512), 0.5F, 0.5F, 1); });
  ASSERT_TRUE(overflow);
  EXPECT_STREQ(overflow->what(), "Predicted duration 3072 frames exceeds the largest bucket (2048); shorten the input chunk.");

  // The nano files go first, since copying the short repository would only overlay them and leave
  // the real decoders of the larger buckets in place.
  fs::remove_all(root_ / "brevant-v2-coreml");
  const auto shortStore = std::make_shared<BrevantModelStore>(BrevantVariant::nano, cache("short"), Units::cpuOnly);
  shortStore->loadIfNeeded();
  // The tokens would need just 4 frames, yet the encoder's output is refused: its means must cover
  // 512 positions, the largest token count, and not only those in use.
  const auto tooFew = thrownBy<BrevantError>(
      [&] { BrevantSynthesizer(shortStore, BrevantVariant::nano).synthesize({0, 43, 0}, 0.5F, 1.0F, 1); });
  ASSERT_TRUE(tooFew);
  EXPECT_EQ(tooFew->kind(), BrevantErrorKind::predictionFailed);
  EXPECT_STREQ(tooFew->what(),
               "Brevant CoreML prediction failed: output 'm_p' has shape [1, 128, 256], expected at least 128\u00D7512");
  // The micro variant asks for 192 channels of the same 128-channel outputs.
  const auto wrongVariant = thrownBy<BrevantError>(
      [&] { BrevantSynthesizer(loadedStore(), BrevantVariant::micro).synthesize({0, 43, 0}, 0.5F, 1.0F, 1); });
  // loadedStore has copied the full-size nano files over the short ones again, so here the channel
  // count is at fault and not the length.
  ASSERT_TRUE(wrongVariant);
  EXPECT_EQ(wrongVariant->kind(), BrevantErrorKind::predictionFailed);
}

TEST(BrevantEdgesTest, FadesScaleBothEndsAndClampingBoundsEverySample) {
  // The fade takes up to 120 samples at each end but at most half of the signal. With 100 samples
  // it is 50 long: index 1 is 1/50 = 0.02, and indexes 49 and 50 are both 49/50 = 0.98.
  std::vector<float> hundred(100, 1.0F);
  BrevantSynthesizer::edgeFade(hundred);
  EXPECT_EQ(hundred[0], 0.0F);
  EXPECT_EQ(hundred[99], 0.0F);
  EXPECT_FLOAT_EQ(hundred[1], 0.02F);
  EXPECT_FLOAT_EQ(hundred[98], 0.02F);
  EXPECT_FLOAT_EQ(hundred[49], 0.98F);
  EXPECT_EQ(hundred[50], 0.98F);
  std::vector<float> long_(1000, 2.0F);
  BrevantSynthesizer::edgeFade(long_);
  EXPECT_FLOAT_EQ(long_[1], 2.0F / 120.0F);
  EXPECT_FLOAT_EQ(long_[119], 2.0F * 119.0F / 120.0F);
  // With 1000 samples the fade has its full 120: indexes 120 and 879, the first past each ramp,
  // keep their value.
  EXPECT_EQ(long_[120], 2.0F);
  EXPECT_EQ(long_[879], 2.0F);
  std::vector<float> one{5.0F};
  // Half of one sample is a fade of zero length, so the sample stays as it is and there is no
  // division by zero.
  BrevantSynthesizer::edgeFade(one);
  EXPECT_EQ(one[0], 5.0F);
  std::vector<float> wild{1.5F, -3.0F, std::numeric_limits<float>::quiet_NaN(), 0.25F, 1.0F};
  BrevantSynthesizer::clamp(wild);
  // NaN ends at the lower bound, -1. The exact comparison relies on that, as a NaN would not equal
  // itself.
  EXPECT_EQ(wild, (std::vector<float>{1.0F, -1.0F, -1.0F, 0.25F, 1.0F}));
}

// ---- manager ---------------------------------------------------------------------------------

std::string lexiconJson() {
  // In this JSON library, a braced list whose elements are all pairs starting with a string
  // becomes an object, so the words turn into keys. The inner lists of phonemes do not have that
  // form and stay arrays.
  const nlohmann::json lower = {{"hello", {"h", "\u0259", "l", "o"}}, {"world", {"w", "\u025C", "l", "d"}}};
  return nlohmann::json{{"lower", lower}, {"caseSensitive", nlohmann::json::object()}}.dump();
}

// Trailing spaces and tabs are passed over, so "a? \t" still pauses as a question. A mark at the
// start does not count, and anything without a pause of its own, such as a digit, the
// one-character ellipsis or blank text, gets the default of 1920 samples.
TEST(BrevantPauseTest, PausesFollowTheLastCharacterOfThePreviousChunk) {
  const struct {
    std::string chunk;
    int samples;
  } cases[] = {{"a?", 6720}, {"a!", 5760}, {"a.", 5280}, {"a;", 3840}, {"a:", 3120}, {"a,", 2160}, {"a", 1920},
               {"a? \t", 6720}, {"", 1920},  {" \t", 1920}, {"12", 1920}, {"?a", 1920}, {"a\u2026", 1920}};
  for (const auto& c : cases) EXPECT_EQ(BrevantManager::pauseSamples(c.chunk), c.samples) << c.chunk;
}

TEST_F(BrevantPipelineTest, ChunksAreJoinedWithTheirPausesAndSeedsCountOnFromTheCallersSeed) {
  cache();
  writeFrontEnd(lexiconJson());
  BrevantManager manager(BrevantVariant::nano, root_.path(), Units::cpuOnly, 0.667F, 1.0F);
  manager.initialize();
  ASSERT_TRUE(manager.isAvailable());
  // A second store over the same cache gives reference audio for one chunk at a time, without the
  // manager's cutting and joining.
  const auto store = std::make_shared<BrevantModelStore>(BrevantVariant::nano, root_.path(), Units::cpuOnly);
  store->loadIfNeeded();
  const BrevantSynthesizer direct(store, BrevantVariant::nano);
  const std::string first = std::string(200, 'a');
  const std::string second = std::string(100, 'b');
  const auto chunkAudio = [&](const std::string& chunk, std::uint64_t seed) {
    return direct.synthesize(BrevantSymbols::intersperse(BrevantSymbols::sequence(chunk)), 0.667F, 1.0F, seed);
  };
  const struct {
    std::string mark;
    int pause;
    std::uint64_t seed;
  } cases[] = {{"?", 6720, 10}, {",", 2160, 0xFFFFFFFFFFFFFFFFULL}};
  for (const auto& c : cases) {
    // The input is long enough to be cut at the space after the mark. The mark stays with the
    // first chunk, which then decides the pause.
    const auto samples = manager.synthesizeIpa(first + c.mark + " " + second, c.seed);
    std::vector<float> expected = chunkAudio(first + c.mark, c.seed);
    expected.insert(expected.end(), static_cast<std::size_t>(c.pause), 0.0F);
    const auto tail = chunkAudio(second, c.seed + 1);  // 2^64 - 1 wraps to 0
    expected.insert(expected.end(), tail.begin(), tail.end());
    // Equality is exact: each chunk is faded and clamped by itself, and the pause between them is
    // pure zeros.
    EXPECT_EQ(samples, expected) << c.mark;
  }
  EXPECT_EQ(chunkAudio(second, 0), chunkAudio(second, 0x9E3779B97F4A7C15ULL));

  // A first chunk without any known symbol is skipped, yet its pause still comes first.
  const std::string digits(200, '7');
  // The skipped chunk still uses up its seed: the call starts at 3, and the second chunk is spoken
  // with 4. Its last character is a digit, hence the default pause of 1920 zeros.
  const auto skipped = manager.synthesizeIpa(digits + " " + second, 3);
  std::vector<float> expected(1920, 0.0F);
  const auto tail = chunkAudio(second, 4);
  expected.insert(expected.end(), tail.begin(), tail.end());
  EXPECT_EQ(skipped, expected);

  std::stop_source stop;
  // The stop is requested before the call, so the manager has to look at the token itself;
  // cancellation arrives as the platform's own exception and not as a BrevantError.
  stop.request_stop();
  EXPECT_THROW(manager.synthesizeIpa(first, 1, stop.get_token()), platform::CancellationError);

  const struct {
    std::string ipa;
    std::string text;
  } refusals[] = {{"", "Brevant input processing failed: no speakable phonemes in input"},
                  {" \n\t ", "Brevant input processing failed: no speakable phonemes in input"},
                  {"12345", "Brevant input processing failed: synthesis produced no audio"}};
  // Empty and blank input is refused before any synthesis. Digits pass that check but hold no
  // known symbol, so every chunk is skipped and the refusal comes only at the end.
  for (const auto& r : refusals) {
    const auto error = thrownBy<BrevantError>([&] { manager.synthesizeIpa(r.ipa, 1); });
    ASSERT_TRUE(error) << r.ipa;
    EXPECT_EQ(error->kind(), BrevantErrorKind::inputProcessingFailed);
    EXPECT_EQ(std::string(error->what()), r.text);
  }

  // Text goes through the lexicon restricted to Brevant's symbols.
  EXPECT_EQ(manager.synthesizeText("hello", 9), manager.synthesizeIpa("h\u0259lo", 9));
  // Both words of the forged lexicon are still there after the restriction to Brevant's symbols.
  EXPECT_EQ(manager.phonemizer()->wordToPhonemes().size(), 2u);
}

TEST_F(BrevantPipelineTest, AMissingFrontEndLeavesPhonemeInputWorking) {
  cache();  // no G2P files and no hub to fetch them from
  BrevantManager manager(BrevantVariant::nano, root_.path(), Units::cpuOnly, 0.667F, 1.0F);
  // Must not throw: a failing front end is tolerated, while a failing model load is not, as the
  // last part of the next test shows.
  manager.initialize();
  EXPECT_TRUE(manager.isAvailable());
  // The phonemizer exists even now, with empty tables, so callers get an object and not a null
  // pointer.
  ASSERT_TRUE(manager.phonemizer());
  EXPECT_TRUE(manager.phonemizer()->wordToPhonemes().empty());
  EXPECT_FALSE(manager.synthesizeIpa("h\u0259lo", 1).empty());
  // Text goes to the empty tables and the unloaded G2P model of the default folder: nothing
  // resolves, and the phonemizer's error comes back as a phonemization failure.
  const auto error = thrownBy<BrevantError>([&] { manager.synthesizeText("hi", 2); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), BrevantErrorKind::phonemizationFailed);
  EXPECT_EQ(std::string(error->what()),
            "Brevant phonemization failed: phonemizationFailed(\"no words resolved by lexicon or G2P (input='hi')\")");
}

TEST_F(BrevantPipelineTest, CallsBeforeInitializeAndAfterCleanupAreNotInitialized) {
  cache();
  writeFrontEnd(lexiconJson());
  BrevantManager manager(BrevantVariant::nano, root_.path(), Units::cpuOnly, 0.667F, 1.0F);
  // Runs both entry points, text and phonemes, and is used before initialize and again after
  // cleanup, as both states must give the same error.
  const auto check = [&] {
    for (const bool text : {true, false}) {
      const auto error = thrownBy<BrevantError>([&] {
        if (text) {
          manager.synthesizeText("hello", 1);
        } else {
          manager.synthesizeIpa("a", 1);
        }
      });
      ASSERT_TRUE(error);
      EXPECT_EQ(error->kind(), BrevantErrorKind::notInitialized);
    }
  };
  check();
  manager.initialize();
  EXPECT_TRUE(manager.isAvailable());
  manager.cleanup();
  // The second call must be harmless: cleaning up a manager that is already cleaned up is allowed.
  manager.cleanup();
  EXPECT_FALSE(manager.isAvailable());
  check();
  // The factory returns a manager that is already initialized. The cache is still complete, so
  // nothing has to be downloaded.
  const auto created = BrevantManager::downloadAndCreate(BrevantVariant::nano, root_.path(), Units::cpuOnly);
  EXPECT_TRUE(created->isAvailable());
  // A failed model load leaves the manager unavailable.
  fs::remove_all(root_ / "brevant-v2-coreml");
  BrevantManager failing(BrevantVariant::nano, root_.path(), Units::cpuOnly, 0.667F, 1.0F);
  // With the cache gone and no hub behind the registry variable, the download fails, and
  // initialize passes the store's error on.
  const auto failed = thrownBy<BrevantError>([&] { failing.initialize(); });
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->kind(), BrevantErrorKind::downloadFailed);
  EXPECT_FALSE(failing.isAvailable());
}

}  // namespace
}  // namespace vocastrand::tts::brevant
