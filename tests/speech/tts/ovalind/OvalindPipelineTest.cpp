// The Ovalind model store, synthesizer and manager over a tiny forged repository (see
// PhonemeEngineForge.hpp): token k lasts round(0.5 + 0.5 (id mod 4)) frames (at least 1) and every
// audio sample is 1.5 x (id owning its frame) + its noise sample. The English front end runs over
// the tiny G2P models and a small lexicon.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <stop_token>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/core/DomainError.hpp"
#include "speech/frontend/TTS/RivaruAne/G2P/English/RivaruAneEnglishPhonemizer.hpp"
#include "speech/frontend/TTS/Shared/EnglishTextNormalizer.hpp"
#include "speech/rivaru/RivaruAneEnglishFrontEnd.hpp"
#include "speech/tts/common/PairedGaussianSource.hpp"
#include "speech/tts/ovalind/OvalindError.hpp"
#include "speech/tts/ovalind/OvalindManager.hpp"
#include "speech/tts/ovalind/OvalindModelStore.hpp"
#include "speech/tts/ovalind/OvalindSynthesizer.hpp"
#include "tests/speech/frontend/G2PTestModels.hpp"
#include "tests/support/FakeHub.hpp"
#include "tests/support/ModelForge.hpp"
#include "tests/support/PhonemeEngineForge.hpp"
#include "tests/support/TempDir.hpp"
#include "tests/support/Thrown.hpp"

namespace vocastrand::tts::ovalind {
namespace {

namespace fs = std::filesystem;
using testsupport::thrownBy;
using Ids = std::vector<std::int32_t>;
using Units = platform::ml::MLComputeUnits;

const std::map<std::string, int> vocabulary = {
    {" ", 16}, {".", 4},  {"w", 1},  {"\u0254", 2}, {"\u027E", 3}, {"\u025A", 5}, {"b", 6},  {"\u028C", 7},
    {"\u0294", 8}, {"n", 9}, {"T", 10}, {"t", 11},  {"a", 12},     {"H", 13},     {"E", 14}, {"L", 15},
    {"O", 17}, {"h", 18}, {"\u025B", 19}, {"l", 20}, {"o", 21}};

// What the forged models give for `ids` at `speed` with `seed`.
std::vector<float> expectedAudio(const Ids& ids, float speed, std::uint64_t seed) {
  // Works out frames as the synthesizer must: nearbyint rounds halves to even in the default
  // rounding mode, then at least 1 is kept. Id 6 gives 1.5 and so 2 frames; at speed 2 it is 0.75
  // and so 1. A frame is 600 samples.
  std::vector<float> base;
  for (const std::int32_t id : ids) {
    const float frames = std::nearbyint((0.5F + 0.5F * static_cast<float>(id % 4)) / speed);
    base.insert(base.end(), static_cast<std::size_t>(std::max(1.0F, frames)) * 600, 1.5F * static_cast<float>(id));
  }
  std::vector<float> noise(base.size());
  PairedGaussianSource(seed).fill(noise.data(), noise.size());
  for (std::size_t i = 0; i < base.size(); ++i) base[i] += noise[i];
  return base;
}

void expectNear(const std::vector<float>& actual, const std::vector<float>& expected) {
  // The size check must come first, because the loop indexes both vectors by the length of actual.
  // A failed ASSERT leaves this helper, not the calling test.
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i) ASSERT_NEAR(actual[i], expected[i], 1e-4) << i;
}

std::string lexiconJson() {
  // "water" holds the flap and "button" the glottal stop that the rewrite test needs; the symbols
  // of the three words have ids in the vocabulary above.
  const nlohmann::json lower = {{"water", {"w", "\u0254", "\u027E", "\u025A"}},
                                {"button", {"b", "\u028C", "\u0294", "n"}},
                                {"hello", {"h", "\u025B", "l", "o"}}};
  return nlohmann::json{{"lower", lower}, {"caseSensitive", nlohmann::json::object()}}.dump();
}

class OvalindPipelineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    forged_ = new testsupport::TempDir("ovalind-forged");
    testsupport::writeOvalindRepository(forged_->path() / "int8", vocabulary);
  }
  static void TearDownTestSuite() { delete forged_; }

  // Returns the cache root, not the variant folder, because the store finds ovalind-8m-coreml/int8
  // below the path it gets. overwrite_existing lets a test call this twice, as the loop over
  // accepted compute units does.
  fs::path cache() {
    const fs::path folder = root_ / "ovalind-8m-coreml" / "int8";
    fs::create_directories(folder);
    fs::copy(forged_->path() / "int8", folder, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    return root_.path();
  }
  // The lexicon is written second: an ofstream creates no folder, so rivaru has to exist by then.
  void writeFrontEnd() {
    g2ptest::writeEnglishModels(root_ / "rivaru");
    std::ofstream(root_ / "rivaru" / "us_lexicon_cache.json") << lexiconJson();
  }
  OvalindModelStore::Models loadedModels() {
    store_ = std::make_shared<OvalindModelStore>(OvalindVariant::int8, cache(), Units::cpuOnly);
    store_->loadIfNeeded();
    return store_->models();
  }

  // Has to stay ahead of xdgCache_, which builds its path from it, since members are initialized
  // in order of declaration.
  testsupport::TempDir root_{"ovalind-cache"};
  // Points the registry at a loopback port where no hub is expected, so a test that lacks a file
  // fails instead of reaching the network. Tests with a FakeHub override it by a later ScopedEnv
  // in their own scope.
  testsupport::ScopedEnv noHub_{"REGISTRY_URL", "http://127.0.0.1:9"};
  testsupport::ScopedEnv ci_{"CI", nullptr};
  testsupport::ScopedEnv xdgCache_{"XDG_CACHE_HOME", (root_.path() / "xdg-cache").c_str()};
  std::shared_ptr<OvalindModelStore> store_;
  static testsupport::TempDir* forged_;
};
testsupport::TempDir* OvalindPipelineTest::forged_ = nullptr;

// ---- store -----------------------------------------------------------------------------------

TEST_F(OvalindPipelineTest, ComputeUnitsWithTheGpuAreRefusedBeforeAnyFileAccess) {
  // The hub and the redirected default cache are there to catch side effects: a refusal has to
  // come before a request is sent or a folder is made.
  testsupport::FakeHub hub;
  testsupport::ScopedEnv registry{"REGISTRY_URL", hub.baseURL().c_str()};
  const struct {
    Units units;
    std::string name;
  } cases[] = {{Units::cpuAndGPU, "cpuAndGPU"}, {Units::all, "all"}, {static_cast<Units>(7), "unknown"}};
  for (const auto& c : cases) {
    for (const bool viaManager : {false, true}) {
      const auto error = thrownBy<OvalindError>([&] {
        if (viaManager) {
          OvalindManager(OvalindVariant::int8, root_ / "absent", c.units).initialize();
        } else {
          // With nullopt no cache folder is given, so the default one applies; the check for
          // xdg-cache below covers this path.
          OvalindModelStore(OvalindVariant::fp32, std::nullopt, c.units).loadIfNeeded();
        }
      });
      ASSERT_TRUE(error) << c.name;
      EXPECT_EQ(error->kind(), OvalindErrorKind::unsupportedComputeUnits);
      EXPECT_EQ(std::string(error->what()), "Ovalind does not support compute units " + c.name +
                                                ": the LSTMs abort on the GPU. Use .cpuOnly or .cpuAndNeuralEngine.");
    }
  }
  EXPECT_FALSE(fs::exists(root_ / "absent"));
  EXPECT_FALSE(fs::exists(root_ / "xdg-cache"));
  EXPECT_TRUE(hub.requests().empty());
  for (const Units accepted : {Units::cpuOnly, Units::cpuAndNeuralEngine}) {
    OvalindModelStore store(OvalindVariant::int8, cache(), accepted);
    store.loadIfNeeded();
    EXPECT_NO_THROW(store.models());
  }
  EXPECT_TRUE(hub.requests().empty());
}

TEST_F(OvalindPipelineTest, TheStoreLoadsUnloadsAndNamesWhatIsMissing) {
  OvalindModelStore store(OvalindVariant::int8, cache(), Units::cpuOnly);
  for (const auto& call : std::vector<std::function<void()>>{[&] { store.models(); }, [&] { store.vocabulary(); }}) {
    const auto error = thrownBy<OvalindError>(call);
    ASSERT_TRUE(error);
    EXPECT_STREQ(error->what(), "Ovalind backend is not initialized; call initialize() first.");
  }
  store.loadIfNeeded();
  EXPECT_EQ(store.vocabulary()->map().at("a"), 12);
  store.unload();
  EXPECT_TRUE(thrownBy<OvalindError>([&] { store.models(); }));
  store.loadIfNeeded();
  EXPECT_NO_THROW(store.models());

  // Valid JSON of the wrong type, so the failure comes from reading the vocabulary and not from an
  // absent file; it is still reported with kind modelFileNotFound.
  std::ofstream(root_ / "ovalind-8m-coreml" / "int8" / "vocab.json") << "[1, 2]";
  OvalindModelStore badVocab(OvalindVariant::int8, root_.path(), Units::cpuOnly);
  const auto vocabError = thrownBy<OvalindError>([&] { badVocab.loadIfNeeded(); });
  ASSERT_TRUE(vocabError);
  EXPECT_EQ(vocabError->kind(), OvalindErrorKind::modelFileNotFound);
  EXPECT_EQ(std::string(vocabError->what()).rfind("Ovalind model file not found: vocab.json: ", 0), 0u);
  EXPECT_NO_THROW(badVocab.models());  // the models stay loaded

  EXPECT_STREQ(OvalindError::durationOverflow(4123, 4000).what(),
               "Predicted duration 4123 frames exceeds the model limit (4000); shorten the input.");
}

TEST_F(OvalindPipelineTest, AnEmptyCacheDownloadsTheVariantOnceAndCacheHitsMakeNoRequest) {
  testsupport::FakeHub hub;
  testsupport::ScopedEnv registry{"REGISTRY_URL", hub.baseURL().c_str()};
  OvalindModelStore store(OvalindVariant::int8, root_.path(), Units::cpuOnly);
  // The hub has no files yet, so the first load fails; the same store then succeeds, which shows
  // that a failure does not stick.
  const auto failed = thrownBy<OvalindError>([&] { store.loadIfNeeded(); });
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->kind(), OvalindErrorKind::downloadFailed);
  hub.addFolder("Orvantide/ovalind-8m-coreml", forged_->path());
  store.loadIfNeeded();
  EXPECT_TRUE(fs::exists(root_ / "ovalind-8m-coreml" / "int8" / "OvalindAcoustic.mlmodelc" / "model.pt"));

  writeFrontEnd();
  // Forgets the download above, so the final check counts the manager's requests alone. The
  // front-end files are in place before initialize(), which would otherwise have to look for them
  // elsewhere.
  hub.clearLog();
  OvalindManager manager(OvalindVariant::int8, root_.path(), Units::cpuOnly);
  manager.initialize();
  EXPECT_FALSE(manager.synthesizeText("hello.", 1.0F, 3).empty());
  EXPECT_TRUE(hub.requests().empty());
}

// ---- synthesizer -----------------------------------------------------------------------------

TEST(OvalindFrameCountTest, DurationsRoundHalfToEvenAndAtLeastOne) {
  // In the first row 0.2 rounds to 0 and is raised to 1, while 2.5 gives 2 and 3.5 gives 4. Zero
  // and negative durations also become 1 frame.
  const struct {
    std::vector<float> durations;
    float speed;
    std::vector<long long> frames;
  } cases[] = {{{0.2F, 2.5F, 3.5F}, 1.0F, {1, 2, 4}},
               {{0.4F, 1.4F, -3.0F, 0.0F}, 1.0F, {1, 1, 1, 1}},
               {{5.0F, 3.0F, 9.0F}, 2.0F, {2, 2, 4}}};  // 2.5, 1.5 and 4.5 after halving
  for (const auto& c : cases) EXPECT_EQ(OvalindSynthesizer::frameCounts(c.durations, c.speed), c.frames);
  // Unlike a negative duration, NaN, infinity and 1e30, which is beyond the range of long long,
  // are refused and not raised to the minimum of 1.
  for (const float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 1e30F}) {
    const auto error = thrownBy<OvalindError>([&] { OvalindSynthesizer::frameCounts({1.0F, bad}, 1.0F); });
    ASSERT_TRUE(error) << bad;
    EXPECT_EQ(error->kind(), OvalindErrorKind::predictionFailed);
  }
  // Two rows of three columns: column 0 is written twice, column 1 is dropped by its 0 and column
  // 2 is kept once. The result stays row by row, so 1, 1, 3 precede 10, 10, 30.
  EXPECT_EQ(OvalindSynthesizer::expand({1, 2, 3, 10, 20, 30}, 2, {2, 0, 1}),
            (std::vector<float>{1, 1, 3, 10, 10, 30}));
}

TEST_F(OvalindPipelineTest, TextFeaturesExpandOverFramesAndNoiseFillsPairByPair) {
  const auto models = loadedModels();
  const Ids ids{0, 5, 6, 3, 0};  // frames 1, 1, 2, 2, 1
  const auto audio = OvalindSynthesizer::synthesize(ids, 1.0F, 7, *models.text, *models.acoustic);
  // The size is checked here with literal numbers, apart from expectedAudio, which repeats the
  // frame rule: 1 + 1 + 2 + 2 + 1 = 7 frames.
  ASSERT_EQ(audio.size(), 7u * 600u);
  expectNear(audio, expectedAudio(ids, 1.0F, 7));
  expectNear(OvalindSynthesizer::synthesize(ids, 2.0F, 7, *models.text, *models.acoustic), expectedAudio(ids, 2.0F, 7));
  // Seed 0 gives the same audio as the constant below, so these two seeds do not produce different
  // noise.
  EXPECT_EQ(OvalindSynthesizer::synthesize(ids, 1.0F, 0, *models.text, *models.acoustic),
            OvalindSynthesizer::synthesize(ids, 1.0F, 0x9E3779B97F4A7C15ULL, *models.text, *models.acoustic));
  EXPECT_EQ(OvalindSynthesizer::synthesize(Ids(512, 12), 1.0F, 1, *models.text, *models.acoustic).size(), 512u * 600u);
}

TEST_F(OvalindPipelineTest, TokenCountsSpeedsAndLongDurationsAreRefused) {
  const auto models = loadedModels();
  const struct {
    Ids ids;
    float speed;
    OvalindErrorKind kind;
    std::string text;
  } cases[] = {
      {{0, 0}, 1.0F, OvalindErrorKind::inputProcessingFailed,
       "Ovalind input processing failed: token count 2 out of range (3...512)"},
      {Ids(513, 12), 1.0F, OvalindErrorKind::inputProcessingFailed,
       "Ovalind input processing failed: token count 513 out of range (3...512)"},
      {{0, 12, 0}, 0.0F, OvalindErrorKind::inputProcessingFailed, "Ovalind input processing failed: speed must be > 0, got 0.0"},
      {{0, 12, 0}, -1.0F, OvalindErrorKind::inputProcessingFailed,
       "Ovalind input processing failed: speed must be > 0, got -1.0"},
      {{0, 12, 0}, std::numeric_limits<float>::quiet_NaN(), OvalindErrorKind::inputProcessingFailed,
       "Ovalind input processing failed: speed must be > 0, got nan"},
      // 2 + 510 x 8 + 2 frames at a quarter speed.
      {[] {
         // At speed 0.25 an id 3 lasts 2.0 / 0.25 = 8 frames and an end id 0 lasts 0.5 / 0.25 = 2,
         // in total 4084. The 512 tokens pass the count check, so the duration limit is what
         // refuses them.
         Ids ids(512, 3);
         ids.front() = ids.back() = 0;
         return ids;
       }(),
       0.25F, OvalindErrorKind::durationOverflow, "Predicted duration 4084 frames exceeds the model limit (4000); shorten the input."},
      {{0, 12, 0}, 1e-38F, OvalindErrorKind::predictionFailed, ""},
  };
  for (const auto& c : cases) {
    const auto error =
        thrownBy<OvalindError>([&] { OvalindSynthesizer::synthesize(c.ids, c.speed, 1, *models.text, *models.acoustic); });
    ASSERT_TRUE(error) << c.text;
    EXPECT_EQ(error->kind(), c.kind) << error->what();
    // An empty text marks a case checked by kind alone: speed 1e-38 passes the > 0 check, but 0.5
    // / 1e-38 is about 5e37 frames, far beyond a 64-bit count, so it ends as predictionFailed and
    // not as durationOverflow.
    if (!c.text.empty()) {
      EXPECT_EQ(std::string(error->what()), c.text);
    }
  }
}

TEST_F(OvalindPipelineTest, TextOutputsWhoseLastDimensionIsNotTheTokenCountAreRefused) {
  const auto models = loadedModels();
  // "d" written token-major, [1, n, 224]: as many values, the wrong layout.
  testsupport::ModelForge(R"(
def forward(self, input_ids: Tensor) -> Dict[str, Tensor]:
    ids = input_ids.float()[0]
    n = int(ids.size(0))
    d = ids.unsqueeze(1) + torch.arange(224).float().unsqueeze(0) * 0.001
    asr = ids.unsqueeze(0) * 0.5 + torch.arange(512).float().unsqueeze(1)
    return {"duration": torch.ones(1, n), "d": d.unsqueeze(0), "asr_tok": asr.unsqueeze(0)}
)")
      .rangedInput("input_ids", platform::ml::MLMultiArrayDataType::int32, {1, 3}, {{1, 1}, {3, 512}})
      .output("duration", platform::ml::MLMultiArrayDataType::float32, {1, 3})
      .output("d", platform::ml::MLMultiArrayDataType::float32, {1, 3, 224})
      .output("asr_tok", platform::ml::MLMultiArrayDataType::float32, {1, 512, 3})
      .write(root_ / "transposed.mlmodelc");
  const auto transposed = platform::ml::MLModel::load(root_ / "transposed.mlmodelc");
  // For 17 tokens both layouts hold 224 x 17 = 3808 values, so comparing sizes would not tell them
  // apart and the features would be read scrambled. The shape has to be compared. asr_tok is in
  // the expected layout here, so d is what gets named.
  const auto error = thrownBy<OvalindError>(
      [&] { OvalindSynthesizer::synthesize(Ids(17, 12), 1.0F, 1, *transposed, *models.acoustic); });
  ASSERT_TRUE(error);
  EXPECT_STREQ(error->what(), "Ovalind CoreML prediction failed: output 'd' has shape [1, 17, 224], expected 224\u00D717");
}

// ---- manager ---------------------------------------------------------------------------------

TEST(OvalindSentencesTest, SentencesEndAtTerminatorsBeforeWhiteSpaceAndAtLineBreaks) {
  using List = std::vector<std::string>;
  // The rule looks at the terminator and the white space after it, not at the word: "Hello.World"
  // stays whole and "Dr." becomes its own sentence. Pieces are trimmed, inner tabs stay, and blank
  // lines give no empty entries.
  const struct {
    std::string text;
    List sentences;
  } cases[] = {
      {"Hello world. How are you?", {"Hello world.", "How are you?"}},
      {"Hello.World", {"Hello.World"}},
      {"Dr. Smith arrived", {"Dr.", "Smith arrived"}},
      {"one\ntwo\r\n\nthree", {"one", "two", "three"}},
      {"Wait\u2026  then", {"Wait\u2026", "then"}},
      {"  \t spaced\t out!  ", {"spaced\t out!"}},
      {"line\u2028break", {"line", "break"}},
      {"", {}},
      {" \n \n ", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(OvalindManager::sentences(c.text), c.sentences) << c.text;
}

TEST_F(OvalindPipelineTest, RewritesApplyToPhonemizerOutputOnly) {
  cache();
  writeFrontEnd();
  OvalindManager manager(OvalindVariant::int8, root_.path(), Units::cpuOnly);
  manager.initialize();
  // What the Rivaru English phonemizer makes of the text over the same tables.
  frontend::LexiconAssetCache lexicon;
  std::unordered_set<std::string> allowed;
  for (const auto& [symbol, id] : vocabulary) allowed.insert(symbol);
  lexicon.ensureLoaded(root_ / "rivaru", allowed);
  auto tables = lexicon.lexicons();
  // Built without the rewrites, as the reference. The callback below answers nothing, so both
  // words have to come from the lexicon.
  const frontend::RivaruAneEnglishPhonemizer plain(tables.word, tables.caseSensitive, {}, {".", " "});
  const std::string raw = plain.phonemize(frontend::EnglishTextNormalizer::normalizeForFrontend("water button."),
                                          [](const std::string&) { return std::nullopt; });
  // Without a flap and a glottal stop in raw, the checks for their absence further down would
  // prove nothing.
  ASSERT_NE(raw.find("\u027E"), std::string::npos) << raw;
  ASSERT_NE(raw.find("\u0294"), std::string::npos) << raw;
  const std::string rewritten = manager.phonemes("water button.");
  EXPECT_EQ(rewritten, OvalindManager::withGlottalStopsAsT(rivaru::RivaruAneEnglishFrontEnd::withFlapsAsT(raw)));
  EXPECT_EQ(rewritten.find("\u027E"), std::string::npos);
  EXPECT_EQ(rewritten.find("\u0294"), std::string::npos);
  // Text speaks the rewritten phonemes; phoneme input keeps its symbols as given.
  EXPECT_EQ(manager.synthesizeText("water button.", 1.0F, 4), manager.synthesizePhonemes(rewritten, 1.0F, 4));
  // Flap and glottal stop have their own ids, 3 and 8, so phoneme input speaks them unchanged and
  // the audio differs even with the same seed.
  EXPECT_NE(manager.synthesizePhonemes(raw, 1.0F, 4), manager.synthesizePhonemes(rewritten, 1.0F, 4));
  EXPECT_EQ(OvalindManager::withGlottalStopsAsT("\u0294a\u0294"), "tat");
}

TEST_F(OvalindPipelineTest, ChunksTakeSeedsFromTheCallersSeedAndJoinWithoutPauses) {
  const auto models = loadedModels();
  writeFrontEnd();
  OvalindManager manager(OvalindVariant::int8, root_.path(), Units::cpuOnly);
  manager.initialize();
  // The joined input has 902 symbols, above the 512 token limit, and is cut at the spaces into
  // three chunks of 300.
  const std::string a(300, 'a');
  const std::string digits(300, '7');
  const Ids ids = [&] {
    Ids chunk(302, 12);
    chunk.front() = chunk.back() = 0;
    return chunk;
  }();
  // The second seed tests wraparound: 0xFFFFFFFFFFFFFFFE + 2 is 0 in unsigned arithmetic.
  for (const std::uint64_t seed : {std::uint64_t{7}, std::uint64_t{0xFFFFFFFFFFFFFFFEULL}}) {
    const auto audio = manager.synthesizePhonemes(a + " " + digits + " " + a, 1.0F, seed);
    // Chunk 1 holds no known symbol and is skipped; chunk 2 keeps its index.
    std::vector<float> expected = OvalindSynthesizer::synthesize(ids, 1.0F, seed, *models.text, *models.acoustic);
    // seed + 2, because the skipped chunk still uses up index 1.
    const auto third = OvalindSynthesizer::synthesize(ids, 1.0F, seed + 2, *models.text, *models.acoustic);
    expected.insert(expected.end(), third.begin(), third.end());
    EXPECT_EQ(audio, expected) << seed;
  }
  std::stop_source stop;
  stop.request_stop();
  EXPECT_THROW(manager.synthesizePhonemes(a, 1.0F, 1, stop.get_token()), platform::CancellationError);
  // "777" has symbols but none with an id, and fails just like blank input.
  for (const std::string blank : {"", "  ", "777"}) {
    const auto error = thrownBy<OvalindError>([&] { manager.synthesizePhonemes(blank, 1.0F, 1); });
    ASSERT_TRUE(error) << blank;
    EXPECT_STREQ(error->what(), "Ovalind input processing failed: no speakable phonemes in input");
  }
}

TEST_F(OvalindPipelineTest, AFailedFrontEndLeavesPhonemesWorkingAndTextNotInitialized) {
  cache();  // models only: the G2P assets cannot be had
  OvalindManager manager(OvalindVariant::int8, root_.path(), Units::cpuOnly);
  EXPECT_FALSE(manager.isAvailable());
  // Before initialize() even empty text reports notInitialized: that check precedes the one for
  // blank input.
  const auto before = thrownBy<OvalindError>([&] { manager.synthesizeText("", 1.0F, 1); });
  ASSERT_TRUE(before);
  EXPECT_EQ(before->kind(), OvalindErrorKind::notInitialized);
  // initialize() throws for the front end but keeps the models it has loaded, so isAvailable()
  // speaks for the models and not for text support.
  EXPECT_ANY_THROW(manager.initialize());
  EXPECT_TRUE(manager.isAvailable());
  EXPECT_FALSE(manager.synthesizePhonemes("a", 1.0F, 1).empty());
  const auto text = thrownBy<OvalindError>([&] { manager.synthesizeText("hello", 1.0F, 1); });
  ASSERT_TRUE(text);
  EXPECT_EQ(text->kind(), OvalindErrorKind::notInitialized);
  // Blank text never reaches the front end.
  const auto blank = thrownBy<OvalindError>([&] { manager.synthesizeText(" \n ", 1.0F, 1); });
  ASSERT_TRUE(blank);
  EXPECT_STREQ(blank->what(), "Ovalind input processing failed: no speakable phonemes in input");

  // Once the front-end files are there, a later initialize() makes text work.
  writeFrontEnd();
  manager.initialize();
  EXPECT_FALSE(manager.synthesizeText("hello", 1.0F, 1).empty());
  // cleanup() drops the loaded state, and a further initialize() brings it back from the same
  // cache folder.
  manager.cleanup();
  EXPECT_FALSE(manager.isAvailable());
  manager.initialize();
  EXPECT_TRUE(manager.isAvailable());
}

}  // namespace
}  // namespace vocastrand::tts::ovalind
