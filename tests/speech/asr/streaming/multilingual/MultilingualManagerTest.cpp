// The multilingual recognizer's state and settings, its token selection with the vocabulary bias,
// the chunk loop's array helpers (against their type-level forms, on transposed views too) and the
// silent-chunk gate.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "speech/asr/ASRError.hpp"
#include "speech/asr/streaming/multilingual/NemotronMultilingualBuffers.hpp"
#include "speech/asr/streaming/multilingual/NemotronMultilingualEnvironment.hpp"
#include "speech/asr/streaming/multilingual/StreamingNemotronMultilingualAsrManager.hpp"
#include "tests/support/ArrayValues.hpp"
#include "tests/support/RecordingLog.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using namespace vocastrand::asr::streaming;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using vocastrand::asr::ctc::CustomVocabularyTerm;
using Manager = StreamingNemotronMultilingualAsrManager;
namespace Buffers = NemotronMultilingualBuffers;
// Log category the tests hand to RecordingLog when they look up the recognizer's messages.
constexpr const char* kCategory = "NemotronMultilingualStreaming";

// A [1, bands, frames] array whose element (a, b) is 1000a + b.
std::shared_ptr<MLMultiArray> ramp(std::int64_t bands, std::int64_t frames) {
  auto array = MLMultiArray::make({1, bands, frames}, MLMultiArrayDataType::float32);
  float* data = array->data<float>();
  for (std::int64_t a = 0; a < bands; ++a) {
    // Row-major offset for a [1, bands, frames] array. The value spells out its own indices, so a
    // swapped axis or a shift by one frame shows up as a wrong number. The largest value used,
    // 127129 for (127, 129), is still exact in a float, which lets the tests compare with plain
    // equality.
    for (std::int64_t b = 0; b < frames; ++b) data[a * frames + b] = static_cast<float>(1000 * a + b);
  }
  return array;
}

// The same elements stored frame-major: a transposed view with strides {.., 1, bands}.
std::shared_ptr<MLMultiArray> transposedRamp(std::int64_t bands, std::int64_t frames) {
  // Held through a shared pointer because the array below works on this memory without owning it
  // as a vector; the pointer captured by the deleter keeps it alive.
  auto storage = std::make_shared<std::vector<float>>(static_cast<std::size_t>(bands * frames));
  for (std::int64_t a = 0; a < bands; ++a) {
    for (std::int64_t b = 0; b < frames; ++b) (*storage)[static_cast<std::size_t>(b * bands + a)] = static_cast<float>(1000 * a + b);
  }
  // With strides {.., 1, bands}, element (a, b) sits at offset a + b * bands, matching the fill
  // above. For 6 bands and 4 frames, element (1, 2) is at 13 here but at 6 in ramp(), so code that
  // assumes a contiguous layout reads the wrong value.
  return MLMultiArray::wrap(storage->data(), {1, bands, frames}, MLMultiArrayDataType::float32, {bands * frames, 1, bands},
                            [storage](void*) {});
}

// Reads by logical index in batch 0, so the array's own strides apply and a check works the same
// for either layout.
float at(const MLMultiArray& array, std::int64_t a, std::int64_t b) {
  const std::int64_t index[] = {0, a, b};
  return static_cast<float>(array.value(index));
}

TEST(MultilingualManager, ANewInstanceHoldsTheDefaults) {
  Manager manager;
  EXPECT_EQ(manager.promptId(), 101);
  EXPECT_EQ(manager.detectedLanguage(), std::nullopt);
  EXPECT_FALSE(manager.forcedPrefixEnabled());
  EXPECT_EQ(manager.counters(), Manager::Counters{});
  EXPECT_EQ(manager.config(), NemotronMultilingualStreamingConfig{});
  // The start value before anything is installed; installModels replaces it with the config's
  // blankIdx, as the next test checks.
  EXPECT_EQ(manager.lastToken(), 13087);
  EXPECT_EQ(manager.mlConfiguration().computeUnits, platform::ml::MLComputeUnits::cpuAndNeuralEngine);
  EXPECT_TRUE(manager.mlConfiguration().allowLowPrecisionAccumulationOnGPU);
  EXPECT_FALSE(manager.appendTerminalPunctuation());
  EXPECT_FALSE(manager.hasPartialCallback());
  EXPECT_EQ(manager.modelDirectory(), std::nullopt);
  EXPECT_EQ(manager.tokenizer(), nullptr);
  EXPECT_EQ(manager.encoderStepBuffer(), nullptr);
  platform::ml::MLModelConfiguration cpu;
  cpu.computeUnits = platform::ml::MLComputeUnits::cpuOnly;
  EXPECT_EQ(Manager(cpu).mlConfiguration().computeUnits, platform::ml::MLComputeUnits::cpuOnly);
}

TEST(MultilingualManager, LanguagePromptAndForcedPrefixSettings) {
  // Created before the first setter is called, so that the messages of those calls are recorded.
  testsupport::RecordingLog log;
  Manager manager;
  manager.setLanguage(std::nullopt);
  EXPECT_EQ(log.messages(kCategory).back(), "Prompt id set to 101 for language auto");
  manager.setLanguage("fr");  // no fr entry: the default prompt
  EXPECT_EQ(manager.promptId(), 101);
  EXPECT_EQ(manager.currentLanguageCode(), "fr");
  EXPECT_EQ(log.messages(kCategory).back(), "Prompt id set to 101 for language fr");

  // Setting an id directly changes the prompt alone: the language code chosen earlier stays "fr".
  manager.setPromptId(7);
  EXPECT_EQ(manager.promptId(), 7);
  EXPECT_EQ(manager.currentLanguageCode(), "fr");
  // Never stored truncated.
  manager.setPromptId(std::int64_t{1} << 33);
  // The low 32 bits of 2^33 are all zero, so a truncated id would read 0 here. Seeing 7 proves
  // that the old prompt was kept.
  EXPECT_EQ(manager.promptId(), 7);
  EXPECT_TRUE(log.mentions(kCategory, "8589934592 does not fit 32 bits"));

  manager.setForcedPrefix(true);  // nothing loaded: logs and seeds nothing
  EXPECT_TRUE(manager.forcedPrefixEnabled());
  EXPECT_EQ(log.messages(kCategory).back(), "Forced prefix enabled");
  EXPECT_EQ(manager.lastToken(), 13087);
  EXPECT_EQ(manager.detectedLanguage(), std::nullopt);
  manager.setForcedPrefix(false);
  EXPECT_EQ(log.messages(kCategory).back(), "Forced prefix disabled");

  std::string received;
  manager.setPartialCallback([&](const std::string& text) { received = text; });
  EXPECT_TRUE(manager.hasPartialCallback());
  manager.setAppendTerminalPunctuation(true);
  EXPECT_TRUE(manager.appendTerminalPunctuation());

  // Installing a variant sets the prompt to its default and the last token to its blank; the
  // language settings stay.
  NemotronMultilingualStreamingConfig config;
  // The values differ from what the manager holds at this point (prompt 7, last token 13087), so
  // the checks after the install can pass only if the config was applied.
  config.defaultPromptId = 3;
  config.blankIdx = 20;
  config.vocabSize = 20;
  config.encoderDim = 4;
  config.melFeatures = 8;
  manager.installModels(config, {}, nullptr, std::nullopt);
  EXPECT_EQ(manager.promptId(), 3);
  EXPECT_EQ(manager.lastToken(), 20);
  EXPECT_EQ(manager.currentLanguageCode(), "fr");
  // The channel count follows encoderDim, 4 here, with room for a single time step.
  EXPECT_EQ(manager.encoderStepBuffer()->shape(), (std::vector<std::int64_t>{1, 4, 1}));
  EXPECT_EQ(manager.encoderProjStepBuffer()->shape(), (std::vector<std::int64_t>{1, 1, 640}));

  // An encoder width no array can have leaves its step input absent instead of failing the install.
  config.encoderDim = -1;
  manager.installModels(config, {}, nullptr, std::nullopt);
  // This is a second install on the same manager, so the {1, 4, 1} buffer of the first must be
  // dropped and not kept as a stale input of the wrong width. The projected buffer does not depend
  // on encoderDim and is still made.
  EXPECT_EQ(manager.encoderStepBuffer(), nullptr);
  EXPECT_NE(manager.encoderProjStepBuffer(), nullptr);
}

// A recognizer with a tokenizer over `pieces` and the given vocabulary installed.
std::unique_ptr<Manager> managerWithVocabulary(const std::map<std::int64_t, std::string>& pieces,
                                               std::vector<CustomVocabularyTerm> terms) {
  // Builds the smallest setup that token selection needs: ids 0 to 5 are pieces and 6 is the
  // blank, so a full logits vector has seven entries. The model set is empty, because selectToken
  // works on the logits it is given. The extra id set holds 5, the id of "<en>".
  auto manager = std::make_unique<Manager>();
  NemotronMultilingualStreamingConfig config;
  config.vocabSize = 6;
  config.blankIdx = 6;
  config.encoderDim = 4;
  config.melFeatures = 8;
  manager->installModels(config, {}, std::make_shared<NemotronMultilingualTokenizer>(Tokenizer(pieces), std::set<std::int64_t>{5}),
                         std::nullopt);
  manager->setCustomVocabulary(std::move(terms));
  return manager;
}

// The mark U+2581 opens a word. "gpu" exists as one whole piece, while "cats" can be spelled just
// as 2 followed by 3, which lets a test check a bonus that depends on the token before. The pieces
// are lower case although the tests ask for "GPU", so matching has to ignore case.
const std::map<std::int64_t, std::string> kPieces{
    {0, "\u2581the"}, {1, "\u2581gpu"}, {2, "\u2581cat"}, {3, "s"}, {4, "\u2581g"}, {5, "<en>"}};

TEST(MultilingualManager, SelectTokenAddsBonusesOnlyWhereTheyWinStrictly) {
  testsupport::ScopedEnv quiet("VOCASTRAND_BIAS_LOG", nullptr);
  // Follows the change of the environment and precedes the manager, so that the switches reflect
  // the variable as set above.
  NemotronMultilingualEnvironment::resetEnvironmentSwitches();
  auto manager = managerWithVocabulary(kPieces, {CustomVocabularyTerm("GPU", 2.0F)});
  ASSERT_TRUE(manager->hasVocabularyBias());
  EXPECT_FALSE(manager->vocabularyBiasPrefersLogits());  // no logits-producing model loaded

  // One row gives the logits for a selection and the id it must return. The bonus in force is 2.0
  // on id 1.
  struct Case {
    std::vector<float> logits;
    std::int64_t chosen;
  };
  // In the third row ids 0 and 1 tie at 3.0, where the first-of-equals rule alone would give 0; 3
  // + 2 = 5 makes 1 win. In the fourth row 0 + 2 stays far below the blank's 9. The last row has a
  // single logit, so id 1 must be skipped and not read past the end.
  const std::vector<Case> cases{
      {{3.0F, 1.0F, 0.0F, 0.0F, 0.0F, 0.0F, 0.0F}, 0},      // 1 + 2 equals the best: no win
      {{3.0F, 1.5F, 0.0F, 0.0F, 0.0F, 0.0F, 0.0F}, 1},      // 1.5 + 2 beats it
      {{3.0F, 3.0F, 0.0F, 0.0F, 0.0F, 0.0F, 0.0F}, 1},      // the candidate itself is the best: its bonus counts
      {{1.0F, 0.0F, 0.0F, 0.0F, 0.0F, 0.0F, 9.0F}, 6},      // the blank stays
      {{0.0F, 0.0F, 5.0F, 5.0F, 0.0F, 0.0F, 0.0F}, 2},      // first of equal maxima
      {{3.0F}, 0},                                           // candidate ids past the logits are ignored
  };
  for (const auto& c : cases) EXPECT_EQ(manager->selectToken(c.logits), c.chosen) << ::testing::PrintToString(c.logits);

  // Only unusable terms: no bias, a warning, plain arg-max.
  testsupport::RecordingLog log;
  // This also replaces the working vocabulary set above, so the old bias must go even though no
  // new one takes its place.
  manager->setCustomVocabulary({CustomVocabularyTerm("AI"), CustomVocabularyTerm("GPU", -1.0F)});
  EXPECT_FALSE(manager->hasVocabularyBias());
  EXPECT_EQ(log.messages(kCategory).back(), "Custom vocabulary: no usable terms after length/weight guards");
  // With the earlier 2.0 bonus still active, 2.9 + 2 = 4.9 would beat 3 and the result would be 1.
  EXPECT_EQ(manager->selectToken(std::vector<float>{3.0F, 2.9F, 0, 0, 0, 0, 0}), 0);

  // A weight above 6 takes the 4.5 default and is counted in the warning.
  manager->setCustomVocabulary({CustomVocabularyTerm("GPU", 8.0F), CustomVocabularyTerm("cats", 6.0F)});
  // The count is 1 because the limit is exclusive: "cats" at exactly 6.0 keeps its weight.
  EXPECT_TRUE(log.mentions(kCategory,
                           "Custom vocabulary: 1 term(s) with weight > 6.0 use the 4.5 default instead (a weight that "
                           "large is a CTC rescoring value, not a per-token logit bonus)"));
  EXPECT_EQ(manager->selectToken(std::vector<float>{5.0F, 0.6F, -5, 0, 0, 0, 0}), 1);   // 0.6 + 4.5 > 5
  EXPECT_EQ(manager->selectToken(std::vector<float>{5.0F, 0.5F, -5, 0, 0, 0, 0}), 0);   // 0.5 + 4.5 = 5
  // For id 2, -0.9 + 6 = 5.1 beats 5, while id 1 reaches just 0 + 4.5.
  EXPECT_EQ(manager->selectToken(std::vector<float>{5.0F, 0, -0.9F, 0, 0, 0, 0}), 2);   // ▁cat with 6

  // Emitted tokens move the bias: after ▁cat, "s" continues "cats".
  const std::vector<float> sFavoured{5.0F, -5, -5, -0.9F, 0, 0, 0};
  // The bonus of 6 would lift "s" from -0.9 to 5.1, but "s" does not begin a term, so it gets none
  // yet. The selection above returned 2 and still left the bias where it was: selectToken does not
  // advance it.
  EXPECT_EQ(manager->selectToken(sFavoured), 0);
  // This call is what advances the bias. The caller has to report each token it emits, otherwise
  // later pieces of a term get no bonus.
  manager->observeEmittedToken(2);
  EXPECT_EQ(manager->selectToken(sFavoured), 3);

  // An empty vocabulary removes the bias.
  manager->setCustomVocabulary({});
  EXPECT_FALSE(manager->hasVocabularyBias());
  // The candidate list must be emptied along with the bias, so nothing is left over from the last
  // vocabulary.
  EXPECT_TRUE(manager->vocabularyCandidates().empty());
}

TEST(MultilingualManager, BiasFlipsAreWrittenToStandardErrorWhenSwitchedOn) {
  // Runs one selection on a fresh manager under the given switch value and returns what it wrote
  // to standard error. Capture starts after the setup, so output from installing the models or the
  // vocabulary stays out of the result.
  const auto flips = [](const char* logSwitch, std::vector<float> logits, std::vector<CustomVocabularyTerm> terms) {
    testsupport::ScopedEnv biasLog("VOCASTRAND_BIAS_LOG", logSwitch);
    NemotronMultilingualEnvironment::resetEnvironmentSwitches();
    auto manager = managerWithVocabulary(kPieces, std::move(terms));
    ::testing::internal::CaptureStderr();
    manager->selectToken(logits);
    std::string written = ::testing::internal::GetCapturedStderr();
    NemotronMultilingualEnvironment::resetEnvironmentSwitches();
    return written;
  };
  // 1.25 + 2 = 3.25 beats the blank's 2.0, yet the line prints 1.25: the numbers shown are the raw
  // logits without the bonus. Id 6 has no piece and is printed as <blank>.
  EXPECT_EQ(flips("1", {0, 1.25F, 0, 0, 0, 0, 2.0F}, {CustomVocabularyTerm("GPU", 2.0F)}),
            "bias-flip: '<blank>'(2.0) -> '\u2581gpu'(1.25)\n");
  // The word "true" switches the output on just as "1" does.
  EXPECT_EQ(flips("true", {3.0F, 1.5F, 0, 0, 0, 0, 0}, {CustomVocabularyTerm("GPU", 2.0F)}),
            "bias-flip: '\u2581the'(3.0) -> '\u2581gpu'(1.5)\n");
  // The same logits flip the choice here as well, so the empty text comes from the switch being
  // "0".
  EXPECT_EQ(flips("0", {3.0F, 1.5F, 0, 0, 0, 0, 0}, {CustomVocabularyTerm("GPU", 2.0F)}), "");
  // 0.1 + 2 = 2.1 stays below 3, so the choice does not change and nothing is written.
  EXPECT_EQ(flips("1", {3.0F, 0.1F, 0, 0, 0, 0, 0}, {CustomVocabularyTerm("GPU", 2.0F)}), "");  // no flip
}

TEST(MultilingualBuffers, PrependingTheCacheFillsTheEncoderInput) {
  // Defaults: 128 bands, 121 input frames, 9 carried.
  struct Case {
    std::int64_t cacheFrames;  // 0: no cache
    std::int64_t chunkFrames;
  };
  // The first two cases fill the input exactly, 9 + 112 = 121. With 50 new frames, positions 59 to
  // 120 stay zero. With 130, just the first 112 fit and the rest are cut. With 4 cached frames,
  // positions 4 to 8 stay zero.
  for (const Case c : {Case{0, 112}, Case{9, 112}, Case{9, 50}, Case{0, 130}, Case{4, 112}}) {
    SCOPED_TRACE(::testing::Message() << c.cacheFrames << " cached, " << c.chunkFrames << " new");
    const auto chunk = ramp(128, c.chunkFrames);
    // The cache is stored frame-major while the chunk is contiguous, so one call has to handle two
    // layouts. Without a cache the pointer is null.
    const auto cache = c.cacheFrames > 0 ? transposedRamp(128, c.cacheFrames) : nullptr;
    const auto input = Buffers::prependMelCache(cache.get(), *chunk, 121, 128, 9);
    ASSERT_EQ(input->shape(), (std::vector<std::int64_t>{1, 128, 121}));
    // The first, an inner and the last band are enough to reveal a wrong stride or a copy that
    // stops early.
    for (const std::int64_t a : {0, 77, 127}) {
      for (std::int64_t b = 0; b < 121; ++b) {
        float expected = 0;
        if (b < c.cacheFrames) expected = static_cast<float>(1000 * a + b);
        // New frames begin at position 9 whatever the cache length. A short cache sits at the
        // start with a gap after it; it is not moved up against the chunk.
        if (b >= 9 && b - 9 < c.chunkFrames) expected = static_cast<float>(1000 * a + (b - 9));
        ASSERT_EQ(at(*input, a, b), expected) << a << "," << b;
      }
    }
  }
}

TEST(MultilingualBuffers, KeepingTheCacheTakesTheLastFrames) {
  for (const std::int64_t frames : {5, 112}) {
    const auto cache = Buffers::extractMelCache(*ramp(128, frames), 128, 9);
    // A chunk shorter than the cache gives a shorter cache, with no padding: 5 frames stay 5. From
    // 112 frames the last 9 are kept, so position 0 holds frame 103 and band 3 reads 3103 there.
    const std::int64_t kept = std::min<std::int64_t>(frames, 9);
    ASSERT_EQ(cache->shape(), (std::vector<std::int64_t>{1, 128, kept}));
    for (std::int64_t b = 0; b < kept; ++b) EXPECT_EQ(at(*cache, 3, b), 3000 + frames - kept + b);
  }
}

TEST(MultilingualBuffers, InstanceFormsEqualThePureFormsOnTransposedViewsToo) {
  Manager manager;
  for (const auto& chunk : {ramp(128, 112), transposedRamp(128, 112), transposedRamp(128, 40)}) {
    // Has the same logical elements as the chunk in contiguous order, so equal results show that
    // the layout made no difference.
    const auto contiguous = ramp(128, chunk->shape()[2]);
    // The manager has no cache yet, hence the null cache in the pure form. Later passes still
    // compare with null, so these calls must not leave a cache behind in the manager.
    const auto viaManager = manager.prependMelCache(*chunk);
    EXPECT_EQ(testsupport::valuesOf(*viaManager),
              testsupport::valuesOf(*Buffers::prependMelCache(nullptr, *contiguous, 121, 128, 9)));
    EXPECT_EQ(testsupport::valuesOf(*manager.extractMelCache(*chunk)),
              testsupport::valuesOf(*Buffers::extractMelCache(*contiguous, 128, 9)));
  }
  // Per-frame helpers, channel-major encoder output and frame-major projected output.
  const auto encoded = transposedRamp(6, 4);  // [1, D=6, T=4]
  // Time is the last axis here, so step 2 gathers element (a, 2) of each channel: 2, 1002, 2002
  // and so on.
  const auto step = manager.extractEncoderStep(*encoded, 2);
  EXPECT_EQ(step->shape(), (std::vector<std::int64_t>{1, 6, 1}));
  EXPECT_EQ(testsupport::valuesOf(*step), (std::vector<double>{2, 1002, 2002, 3002, 4002, 5002}));
  // The destination has 8 channels against 6 in the source. A wider one is accepted and its last
  // two values are expected to be zero.
  auto destination = MLMultiArray::make({1, 8, 1}, MLMultiArrayDataType::float32);
  manager.fillEncoderStep(*destination, *encoded, 2);
  EXPECT_EQ(testsupport::valuesOf(*destination), (std::vector<double>{2, 1002, 2002, 3002, 4002, 5002, 0, 0}));

  // Here time is the middle axis, so step 1 is a whole row, 1000 to 1004. Confusing the two axis
  // orders would give values 1000 apart.
  const auto projected = transposedRamp(3, 5);  // [1, T=3, P=5]
  const auto projStep = manager.extractEncoderProjStep(*projected, 1);
  EXPECT_EQ(projStep->shape(), (std::vector<std::int64_t>{1, 1, 5}));
  EXPECT_EQ(testsupport::valuesOf(*projStep), (std::vector<double>{1000, 1001, 1002, 1003, 1004}));
  auto projDestination = MLMultiArray::make({1, 1, 5}, MLMultiArrayDataType::float32);
  manager.fillEncoderProjStep(*projDestination, *projected, 1);
  EXPECT_EQ(testsupport::valuesOf(*projDestination), testsupport::valuesOf(*projStep));

  const auto decoderOutput = transposedRamp(4, 3);  // [1, H=4, steps=3]: the first step only
  EXPECT_EQ(testsupport::valuesOf(*manager.sliceDecoderOutput(*decoderOutput)), (std::vector<double>{0, 1000, 2000, 3000}));
}

TEST(MultilingualBuffers, DisagreeingSizesAreRefusedNamingTheArray) {
  // Passes if the call throws an ASRError of kind processingFailed whose text contains the array's
  // name. Returning normally is reported as a failure, and an exception of another type is not
  // caught here, so it fails the test too.
  const auto expectRefusal = [](const std::function<void()>& call, const std::string& array) {
    try {
      call();
      ADD_FAILURE() << "expected a refusal naming " << array;
    } catch (const vocastrand::asr::ASRError& error) {
      EXPECT_EQ(error.kind(), vocastrand::asr::ASRErrorKind::processingFailed);
      EXPECT_NE(std::string(error.what()).find(array), std::string::npos) << error.what();
    }
  };
  const auto chunk = ramp(8, 10);
  // 13 cached frames are more than the 3 to be carried and even more than the 12 of the whole
  // input. The next call has a fitting frame count but 4 bands instead of 8.
  expectRefusal([&] { Buffers::prependMelCache(ramp(8, 13).get(), *chunk, 12, 8, 3); }, "mel cache");
  expectRefusal([&] { Buffers::prependMelCache(ramp(4, 3).get(), *chunk, 12, 8, 3); }, "mel cache");
  expectRefusal([&] { Buffers::prependMelCache(nullptr, *chunk, 12, 9, 3); }, "chunk mel");
  // An input of 2 frames cannot even hold the 3 reserved for the cache.
  expectRefusal([&] { Buffers::prependMelCache(nullptr, *chunk, 2, 8, 3); }, "encoder input");
  expectRefusal([&] { Buffers::extractMelCache(*chunk, 9, 3); }, "chunk mel");
  // The chunk has 10 frames, so valid steps are 0 to 9 and 10 is the first one outside.
  expectRefusal([&] { Buffers::extractEncoderStep(*chunk, 10); }, "encoder output");
  expectRefusal([&] { Buffers::extractEncoderStep(*chunk, -1); }, "encoder output");
  // In the projected layout the 8 counts time steps and the 10 is the width, so step 8 is already
  // out of range, though it would be valid in the call above.
  expectRefusal([&] { Buffers::extractEncoderProjStep(*chunk, 8); }, "projected encoder output");
  auto small = MLMultiArray::make({1, 4, 1}, MLMultiArrayDataType::float32);
  expectRefusal([&] { Buffers::fillEncoderStep(*small, *chunk, 0); }, "encoder step buffer");
  expectRefusal([&] { Buffers::fillEncoderProjStep(*small, *chunk, 0); }, "projected encoder step buffer");
  // With zero steps there is no first step to slice.
  expectRefusal([&] { Buffers::sliceDecoderOutput(*ramp(4, 0)); }, "decoder output");
  // The sizes 8 and 10 are right but the leading batch axis is absent, so the rank alone must
  // cause the refusal.
  auto flat = MLMultiArray::make({8, 10}, MLMultiArrayDataType::float32);
  expectRefusal([&] { Buffers::extractMelCache(*flat, 8, 3); }, "chunk mel");
  // The shape is correct, which leaves the integer element type as the sole reason to refuse.
  auto integers = MLMultiArray::make({1, 8, 10}, MLMultiArrayDataType::int32);
  expectRefusal([&] { Buffers::extractMelCache(*integers, 8, 3); }, "chunk mel");
}

TEST(MultilingualManager, TheSilentChunkGateSkipsAfterTheHangover) {
  // A constant signal has an RMS equal to its level, so 0.5 and 0.001 lie clearly on either side
  // of the 0.01 threshold set below.
  const std::vector<float> loud(2560, 0.5F);
  const std::vector<float> quiet(2560, 0.001F);
  {
    testsupport::ScopedEnv threshold("VOCASTRAND_VAD_RMS_THRESHOLD", nullptr);
    NemotronMultilingualEnvironment::resetEnvironmentSwitches();
    Manager manager;
    EXPECT_FALSE(manager.countChunkAndGate(quiet));  // the gate is off
    EXPECT_FALSE(manager.countChunkAndGate({}));
    // Chunks are counted even while the gate is off, the empty one included.
    EXPECT_EQ(manager.counters().chunkCount, 2);
    EXPECT_EQ(manager.counters().vadSkipCount, 0);
  }
  // The hangover is the position in a run of quiet chunks at which skipping begins: with 2, the
  // first quiet chunk still passes and the second is skipped; with 1, the first is skipped
  // already. A loud chunk ends the run, so the count starts again after the fifth chunk.
  for (const auto& [hangover, expected] :
       std::vector<std::pair<const char*, std::vector<bool>>>{{"2", {false, false, true, true, false, false, true}},
                                                              {"1", {false, true, true, true, false, true, true}}}) {
    testsupport::ScopedEnv threshold("VOCASTRAND_VAD_RMS_THRESHOLD", "0.01");
    testsupport::ScopedEnv chunks("VOCASTRAND_VAD_HANGOVER_CHUNKS", hangover);
    NemotronMultilingualEnvironment::resetEnvironmentSwitches();
    Manager manager;
    const std::vector<const std::vector<float>*> sequence{&loud, &quiet, &quiet, &quiet, &loud, &quiet, &quiet};
    std::vector<bool> skipped;
    for (const auto* chunk : sequence) skipped.push_back(manager.countChunkAndGate(*chunk));
    EXPECT_EQ(skipped, expected) << hangover;
    const auto skips = std::count(expected.begin(), expected.end(), true);
    EXPECT_EQ(manager.counters().vadSkipCount, skips);
    EXPECT_EQ(manager.counters().chunkCount, 7);
    // A skipped chunk must still move the frame base, or later times would slip by the silence
    // left out. The skips number 3 and 5, giving 6 and 10. The chunks that passed add nothing at
    // this point.
    EXPECT_EQ(manager.absoluteFrameBase(), 2 * skips);  // 2560 samples are two 80-ms frames
    // An empty chunk counts as quiet.
    Manager fresh;
    // A new manager starts with no quiet chunks counted, so its first one is skipped when the
    // hangover is 1 and passes when it is 2.
    EXPECT_EQ(fresh.countChunkAndGate({}), std::string(hangover) == "1");
  }
  // Runs after the scoped variables above have ended, so the threshold and hangover used here do
  // not carry over into other tests.
  NemotronMultilingualEnvironment::resetEnvironmentSwitches();
}

}  // namespace
