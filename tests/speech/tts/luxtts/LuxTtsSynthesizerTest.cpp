// One LuxTTS pass over the forged repository (tests/support/LuxTtsForge.hpp), and the model store
// that serves it: vocoder buckets, budgets, validation texts, seeding, loudness, output length,
// lazy vocoder loads, variants, compute units and unloading.

#include <gtest/gtest.h>

#include "platform/ml/MLModel.hpp"
#include "speech/tts/common/SeededGaussianSource.hpp"
#include "speech/tts/luxtts/LuxTtsError.hpp"
#include "speech/tts/luxtts/LuxTtsMelExtractor.hpp"
#include "speech/tts/luxtts/LuxTtsModelStore.hpp"
#include "speech/tts/luxtts/LuxTtsSolver.hpp"
#include "speech/tts/luxtts/LuxTtsSynthesizer.hpp"
#include "tests/speech/tts/luxtts/LuxTtsEngineFixture.hpp"
#include "tests/support/Thrown.hpp"

namespace vocastrand::luxtts::testing {
namespace {

using testsupport::thrownBy;
using Units = platform::ml::MLComputeUnits;

// Works one level below the manager: a store and a synthesizer are driven directly, so there are
// no spans, no re-draws and no prompt files.
class LuxTtsSynthesizerTest : public LuxTtsEngineTest {
 protected:
  std::shared_ptr<LuxTtsModelStore> loadedStore(const std::string& variant = "gpu",
                                                std::optional<Units> units = std::nullopt) {
    auto store = std::make_shared<LuxTtsModelStore>(forgedRoot(), variant, units);
    // Loads the encoder, decoder and tokenizer. Vocoders are left until a pass asks for one.
    store->loadIfNeeded();
    return store;
  }
  // 60 prompt frames over 20 prompt tokens: 3 frames per token.
  const std::vector<float> prompt_ = tone(15360, 0.2F);
  const std::vector<std::int64_t> promptIds_ = letters(20);
};

TEST_F(LuxTtsSynthesizerTest, ThePassFollowsTheNoiseThroughDecoderAndVocoder) {
  const auto store = loadedStore();
  const LuxTtsSynthesizer synthesizer(store);
  for (const std::uint64_t seed : {1ULL, 2ULL, 3ULL, 4ULL, 5ULL}) {
    // F = 60 + ceil(3 x 30 / 1.5) = 120, g = 60: 59 x 512 samples.
    const auto result = synthesizer.synthesize(promptIds_, letters(30), prompt_, 1.5F, seed);
    EXPECT_EQ(result.sampleRate, 48000);
    EXPECT_EQ(result.promptFrames, 60);
    EXPECT_EQ(result.generatedFrames, 60);
    EXPECT_EQ(result.featuresLength, 120);
    EXPECT_EQ(result.redraws, 0);
    EXPECT_EQ(result.residualPauses, 0);
    ASSERT_EQ(result.samples.size(), 30208u);
    // The vocoder's offset is 0.01 x the final channels 0 and 3 of generated frame 0: the noise,
    // and the noise with the owning token's embedding and the first prompt frame's scaled mean.
    const auto noise = tts::SeededGaussianSource(seed).nextGaussianArray(60 * 100 + 4);
    const auto promptMel = LuxTtsMelExtractor().extract(prompt_);
    float melSum = 0;
    for (const float value : promptMel[0]) melSum += value;
    std::vector<std::int64_t> all = promptIds_;
    for (const auto id : letters(30)) all.push_back(id);
    // 120 frames over 50 tokens give 2 frames per token, so frame 60 belongs to token 30. That is
    // the eleventh text token, after the 20 of the prompt.
    const auto owner = all[static_cast<std::size_t>(LuxTtsSolver::tokensIndex(50, 120)[60])];
    const float channel3 = noise[6003] + 0.01F * static_cast<float>(owner) + 0.1F * melSum / 100.0F;
    const float offset = 0.01F * noise[6000] + 0.01F * channel3;
    // Samples 0 and 30 lie on opposite sides of the forged wave. Checking both shows that the
    // offset is added to the wave and that the loudness is unchanged.
    EXPECT_NEAR(result.samples[0], 0.5F + offset, 2e-5F) << seed;
    EXPECT_NEAR(result.samples[30], -0.5F + offset, 2e-5F) << seed;
    // The gap sits at a quarter of the vocoder's own count of generated frames (those above the
    // ln(1e-7) padding): (60 - 1) x 512 / 4 = 7552.
    const bool gap = noise[6000] > 0;
    EXPECT_NE(result.samples[7551], 0.0F);
    EXPECT_EQ(result.samples[7552] == 0.0F, gap) << seed;
    // The pause covers 9600 samples, 0.2 s at 48 kHz, so 17151 is its last sample and the one
    // after it is sound again.
    EXPECT_EQ(result.samples[7552 + 9599] == 0.0F, gap) << seed;
    EXPECT_NE(result.samples[7552 + 9600], 0.0F);
    // The second pause hangs on channel 1 of the same frame. It starts after the first one has
    // ended at 17152, so the two are counted separately.
    EXPECT_EQ(result.samples[18124] == 0.0F, noise[6001] > 0) << seed;  // 30208 x 3 / 5 = 18124
  }
}

TEST_F(LuxTtsSynthesizerTest, TheSmallestFittingVocoderIsLoadedOnFirstUse) {
  struct Case {
    int textTokens;
    float speed;
    int generated;
    std::vector<int> loaded;
  };
  // 94 tokens x 3 frames are 282, which still fits the smaller vocoder exactly. At speed 0.999 the
  // estimate is 282.3, rounded up to 283, and the larger one is needed.
  for (const Case& c : {Case{94, 1.0F, 282, {282}}, Case{94, 0.999F, 283, {555}}, Case{60, 1.0F, 180, {282}}}) {
    // The store remembers the vocoders it has loaded, so each case needs a new one for its list to
    // show that case alone.
    const auto store = loadedStore();
    EXPECT_TRUE(store->loadedVocoderBuckets().empty());
    const auto result = LuxTtsSynthesizer(store).synthesize(promptIds_, letters(c.textTokens), prompt_, c.speed, 7);
    EXPECT_EQ(result.generatedFrames, c.generated);
    EXPECT_EQ(result.samples.size(), static_cast<std::size_t>(c.generated - 1) * 512);
    EXPECT_EQ(store->loadedVocoderBuckets(), c.loaded) << c.generated;
  }
}

TEST_F(LuxTtsSynthesizerTest, InputsOutsideTheShapesFailWithTheirTexts) {
  const auto store = loadedStore();
  const LuxTtsSynthesizer synthesizer(store);
  struct Case {
    std::vector<std::int64_t> promptIds;
    std::vector<std::int64_t> textIds;
    std::vector<float> audio;
    float speed;
    LuxTtsErrorKind kind;
    std::string text;
  };
  // Where an input breaks several limits, the expected text also fixes which check comes first.
  // 200 tokens at speed 0.5 need 1200 frames, too many for the vocoder as well, but the total
  // length of 1260 is what gets reported.
  const std::vector<Case> cases{
      {{}, letters(3), prompt_, 1.0F, LuxTtsErrorKind::tokenizerFailed, "LuxTTS tokenizer failure: prompt produced no tokens"},
      {promptIds_, {}, prompt_, 1.0F, LuxTtsErrorKind::tokenizerFailed, "LuxTTS tokenizer failure: text produced no tokens"},
      {promptIds_, letters(3), {}, 1.0F, LuxTtsErrorKind::invalidPromptAudio, "LuxTTS prompt audio invalid: no samples"},
      {promptIds_, letters(3), prompt_, 0.0F, LuxTtsErrorKind::invalidPromptAudio,
       "LuxTTS prompt audio invalid: speed must be > 0 (got 0.0)"},
      {promptIds_, letters(3), prompt_, -1.5F, LuxTtsErrorKind::invalidPromptAudio,
       "LuxTTS prompt audio invalid: speed must be > 0 (got -1.5)"},
      {promptIds_, letters(3), std::vector<float>(15360, 0.0F), 1.0F, LuxTtsErrorKind::invalidPromptAudio,
       "LuxTTS prompt audio invalid: prompt audio is silent"},
      {promptIds_, letters(3), tone(127, 0.2F), 1.0F, LuxTtsErrorKind::invalidPromptAudio,
       "LuxTTS prompt audio invalid: prompt too short for one mel frame"},
      {promptIds_, letters(236), prompt_, 2.0F, LuxTtsErrorKind::inputTooLong,
       "LuxTTS input exceeds the fixed CoreML shape bucket: prompt + text tokens 256 + pad slot > 256"},
      {promptIds_, letters(94), prompt_, 0.5075F, LuxTtsErrorKind::inputTooLong,
       "LuxTTS input exceeds the fixed CoreML shape bucket: generated frames 556 exceed the largest vocoder bucket (555)"},
      {promptIds_, letters(200), prompt_, 0.5F, LuxTtsErrorKind::inputTooLong,
       "LuxTTS input exceeds the fixed CoreML shape bucket: features length 1260 > 1024 frames (shorter text or "
       "shorter prompt required)"},
      {promptIds_, letters(1), prompt_, 3.0F, LuxTtsErrorKind::tokenizerFailed,
       "LuxTTS tokenizer failure: estimated only 1 generated frames \u2014 text too short"},
      {promptIds_, {10, 5000000000LL}, prompt_, 1.0F, LuxTtsErrorKind::tokenizerFailed,
       "LuxTTS tokenizer failure: token id 5000000000 does not fit the text encoder's 32-bit input"},
      {letters(200), letters(50), tone(2560, 0.2F), 1.0F, LuxTtsErrorKind::degenerateDuration,
       "LuxTTS duration estimate is degenerate: features length 13 < token count 250 yields < 1 frame per token, "
       "which would collapse every frame onto the pad slot (prompt too short or too many tokens)"},
  };
  // Whole texts are compared, because they carry the figures a caller needs to correct the input.
  // For example, 282 / 0.5075 = 555.7 is reported as 556 frames.
  for (const Case& c : cases) {
    const auto error = thrownBy<LuxTtsError>([&] { synthesizer.synthesize(c.promptIds, c.textIds, c.audio, c.speed, 1); });
    ASSERT_TRUE(error) << c.text;
    EXPECT_EQ(error->kind(), c.kind) << c.text;
    EXPECT_EQ(std::string(error->what()), c.text);
  }
  // 255 tokens pass the token check.
  const auto longest = synthesizer.synthesize(promptIds_, letters(235), prompt_, 2.0F, 1);
  EXPECT_EQ(longest.generatedFrames, 353);
  // A speed so close to 0 that the estimate leaves the integer range.
  EXPECT_EQ(thrownBy<LuxTtsError>([&] { synthesizer.synthesize(promptIds_, letters(3), prompt_, 1e-38F, 1); })->kind(),
            LuxTtsErrorKind::inputTooLong);
}

TEST_F(LuxTtsSynthesizerTest, SeedZeroIsTheReplacementSeedAndSeedsAreReproducible) {
  const LuxTtsSynthesizer synthesizer(loadedStore());
  const auto run = [&](std::uint64_t seed) {
    return synthesizer.synthesize(promptIds_, letters(30), prompt_, 1.5F, seed).samples;
  };
  const auto zero = run(0);
  EXPECT_EQ(zero, run(0xDEADBEEFCAFEBABEULL));
  EXPECT_EQ(run(42), run(42));
  // Guards against a generator that ignores its seed, which the two equality checks above would
  // not notice.
  EXPECT_NE(zero, run(1));
}

TEST_F(LuxTtsSynthesizerTest, QuietPromptsAreBoostedForAnalysisAndTheOutputRestored) {
  const LuxTtsSynthesizer synthesizer(loadedStore());
  // The tone's loudness is about its amplitude. 0.2 is above the target of 0.1, so this prompt is
  // neither boosted nor scaled back, and its output is compared below without a gain.
  const auto loud = synthesizer.synthesize(promptIds_, letters(30), tone(15360, 0.2F), 1.5F, 9).samples;
  const auto quiet = synthesizer.synthesize(promptIds_, letters(30), tone(15360, 0.05F), 1.5F, 9).samples;
  const auto quieter = synthesizer.synthesize(promptIds_, letters(30), tone(15360, 0.025F), 1.5F, 9).samples;
  ASSERT_EQ(loud.size(), quiet.size());
  ASSERT_EQ(loud.size(), quieter.size());
  const auto rmsOf = [](const std::vector<float>& samples) {
    double sum = 0;
    for (const float s : samples) sum += double(s) * s;
    return static_cast<float>(std::sqrt(sum / static_cast<double>(samples.size())));
  };
  // Both quiet prompts are analysed at the target loudness (the same features, so the same raw
  // output), then each output is scaled back by its own loudness.
  const float quietGain = rmsOf(tone(15360, 0.05F)) / 0.1F;
  const float quieterGain = rmsOf(tone(15360, 0.025F)) / 0.1F;
  EXPECT_NEAR(quietGain, 0.5F, 0.01F);
  std::size_t differing = 0;
  for (std::size_t i = 0; i < loud.size(); i += 97) {
    EXPECT_NEAR(quieter[i] / quieterGain, quiet[i] / quietGain, 1e-5F) << i;
    differing += std::fabs(quiet[i] / quietGain - loud[i]) > 1e-4F ? 1 : 0;
  }
  EXPECT_GT(differing, 0u);  // the louder prompt's own features lead to other samples
  // Only the first 5 s are analysed: 200000 samples give the frames of 120000.
  const auto capped = synthesizer.synthesize(promptIds_, letters(5), tone(200000, 0.2F), 1.0F, 9);
  // 120000 / 256 = 468.75 rounds to 469. Analysing the whole clip would give 781 frames.
  EXPECT_EQ(capped.promptFrames, 469);
}

TEST_F(LuxTtsSynthesizerTest, VocodersLoadLazilyAndUnloadForgetsEverything) {
  const auto store = loadedStore();
  EXPECT_TRUE(store->loadedVocoderBuckets().empty());
  const auto v282 = store->vocoder(282);
  EXPECT_EQ(v282->folder().filename(), "Vocoder282.mlmodelc");
  // A second request returns the object already loaded.
  EXPECT_EQ(store->vocoder(282), v282);
  // A request for 100 is served from the folder of the 555 vocoder but kept under the number asked
  // for, which is why the list below holds 100.
  EXPECT_EQ(store->vocoder(100)->folder().filename(), "Vocoder555.mlmodelc");
  EXPECT_EQ(store->loadedVocoderBuckets(), (std::vector<int>{100, 282}));
  // Unloading drops the models but not the folder they came from. The getters for encoder, decoder
  // and tokenizer then throw, whereas `vocoder` can load again by itself.
  store->unload();
  for (const auto& access : std::vector<std::function<void()>>{[&] { store->textEncoder(); },
                                                                [&] { store->fmDecoder(); },
                                                                [&] { store->tokenizer(); }}) {
    EXPECT_EQ(thrownBy<LuxTtsError>(access)->kind(), LuxTtsErrorKind::notInitialized);
  }
  EXPECT_TRUE(store->loadedVocoderBuckets().empty());
  EXPECT_NE(store->vocoder(282), v282);  // reloaded from the remembered folder
  // A pass on the unloaded store fails at its first model read.
  EXPECT_EQ(thrownBy<LuxTtsError>([&] { LuxTtsSynthesizer(store).synthesize(promptIds_, letters(30), prompt_, 1.0F, 1); })
                ->kind(),
            LuxTtsErrorKind::notInitialized);
  // This store was never loaded, so it has no folder to load a vocoder from. That sets it apart
  // from the unloaded store above.
  LuxTtsModelStore empty(forgedRoot(), "gpu", std::nullopt);
  EXPECT_EQ(thrownBy<LuxTtsError>([&] { empty.vocoder(282); })->kind(), LuxTtsErrorKind::notInitialized);
}

TEST_F(LuxTtsSynthesizerTest, ComputeUnitsFollowTheVariantUnlessOverridden) {
  struct Case {
    std::string variant;
    std::optional<Units> override;
    Units encoder;
    Units vocoder;
  };
  // The variant moves only the encoder and decoder to the neural engine, and the vocoder stays on
  // the GPU for both. An explicit choice replaces the units of all three.
  for (const Case& c : {Case{"ane", std::nullopt, Units::cpuAndNeuralEngine, Units::cpuAndGPU},
                        Case{"gpu", std::nullopt, Units::cpuAndGPU, Units::cpuAndGPU},
                        Case{"ane", Units::cpuOnly, Units::cpuOnly, Units::cpuOnly}}) {
    const auto store = loadedStore(c.variant, c.override);
    EXPECT_EQ(store->textEncoder()->configuration().computeUnits, c.encoder) << c.variant;
    EXPECT_EQ(store->fmDecoder()->configuration().computeUnits, c.encoder) << c.variant;
    EXPECT_EQ(store->vocoder(555)->configuration().computeUnits, c.vocoder) << c.variant;
    EXPECT_EQ(store->textEncoder()->folder().parent_path().filename(), c.variant);
  }
}

TEST_F(LuxTtsSynthesizerTest, OnlyTheTwoVariantsNameAFolder) {
  // The variant is matched as an exact name and not as a path. "gpu/../ane" would resolve to a
  // real folder and "GPU" differs only in case, yet both are refused.
  for (const std::string variant : {"../x", "", "GPU", "gpu/../ane", "cpu"}) {
    LuxTtsModelStore store(root_.path(), variant, std::nullopt);
    const auto error = thrownBy<LuxTtsError>([&] { store.loadIfNeeded(); });
    ASSERT_TRUE(error) << variant;
    EXPECT_EQ(error->kind(), LuxTtsErrorKind::downloadFailed);
    EXPECT_EQ(std::string(error->what()), "LuxTTS model download failed: unknown LuxTTS variant \"" + variant +
                                              "\" (expected \"gpu\" or \"ane\")");
  }
  EXPECT_FALSE(fs::exists(root_ / "luxtts"));
  // This is where "../x" would end up if it were joined to the repository folder.
  EXPECT_FALSE(fs::exists(root_ / "x"));
}

TEST_F(LuxTtsSynthesizerTest, MissingAndBrokenModelsAreReportedByName) {
  // A private copy, because the test deletes model files that other tests share.
  const fs::path root = copiedRoot();
  // Only the weights go and the model's folder stays. The failure is therefore reported as a
  // corrupted model and not as a missing file.
  fs::remove_all(root / "luxtts/gpu/FmDecoder.mlmodelc/model.pt");
  LuxTtsModelStore broken(root, "gpu", std::nullopt);
  const auto error = thrownBy<LuxTtsError>([&] { broken.loadIfNeeded(); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), LuxTtsErrorKind::corruptedModel);
  EXPECT_EQ(error->message(), "gpu/FmDecoder.mlmodelc");
  EXPECT_NO_THROW(broken.textEncoder());  // loaded before the failure, kept
  fs::remove_all(root / "luxtts/vocoder/Vocoder555.mlmodelc");
  fs::copy(forgedRoot() / "luxtts/gpu/FmDecoder.mlmodelc", root / "luxtts/gpu/FmDecoder.mlmodelc",
           fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  fs::create_directories(root / "luxtts/vocoder/Vocoder555.mlmodelc");  // present, so no download
  LuxTtsModelStore store(root, "gpu", std::nullopt);
  // Loading succeeds despite the empty vocoder folder, since a vocoder's contents are first read
  // when it is requested.
  store.loadIfNeeded();
  const auto vocoderError = thrownBy<LuxTtsError>([&] { store.vocoder(555); });
  ASSERT_TRUE(vocoderError);
  EXPECT_EQ(vocoderError->kind(), LuxTtsErrorKind::corruptedModel);
  EXPECT_EQ(vocoderError->message(), "vocoder/Vocoder555.mlmodelc");
  // A failed load must leave no entry behind, or a later request would be answered with an
  // unusable vocoder.
  EXPECT_TRUE(store.loadedVocoderBuckets().empty());
  // A file gone after the presence check is reported by name.
  fs::remove_all(root / "luxtts/vocoder/Vocoder282.mlmodelc");
  const auto missing = thrownBy<LuxTtsError>([&] { store.vocoder(282); });
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->kind(), LuxTtsErrorKind::modelFileNotFound);
  EXPECT_EQ(std::string(missing->what()), "LuxTTS model file not found: vocoder/Vocoder282.mlmodelc");
}

}  // namespace
}  // namespace vocastrand::luxtts::testing
