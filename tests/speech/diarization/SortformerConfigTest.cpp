// The Sortformer configuration presets and clamps, the configuration each bundle was exported
// with and which configurations fit a bundle, the streaming state, the whole-recording feature
// loader and the family's error texts.
#include <gtest/gtest.h>

#include <cmath>

#include "speech/catalog/DiarizationModelNames.hpp"
#include "speech/diarization/SortformerConfig.hpp"
#include "speech/diarization/SortformerError.hpp"
#include "speech/diarization/SortformerFeatureLoader.hpp"
#include "speech/diarization/SortformerStreamingState.hpp"

namespace {

using namespace vocastrand::diarization;
namespace Names = vocastrand::catalog::ModelNames::Sortformer;

// Equality between configurations includes the variant: the two fast presets compare equal only
// once modelVariant is overwritten, so every other field must already match.
TEST(SortformerConfigTest, PresetsMatchTheirBundles) {
  EXPECT_EQ(SortformerConfig::defaultConfig(), SortformerConfig::fastV2_1());
  auto fast = SortformerConfig::fastV2();
  EXPECT_EQ(fast.modelVariant, Names::Variant::fastV2);
  fast.modelVariant = Names::Variant::fastV2_1;
  EXPECT_EQ(fast, SortformerConfig::defaultConfig());
  struct Case {
    // chunkMelFrames is (left context + core + right context) * subsampling. Fast and balanced
    // give (1 + 6 + 7) * 8 = 112, high context (1 + 340 + 40) * 8 = 3048 and efficient (1 + 25 +
    // 7) * 8 = 264.
    SortformerConfig config;
    std::int64_t chunkMelFrames;
  };
  for (const auto& c : {Case{SortformerConfig::fastV2(), 112}, Case{SortformerConfig::balancedV2_1(), 112},
                        Case{SortformerConfig::highContextV2(), 3048}, Case{SortformerConfig::highContextV2_1(), 3048},
                        Case{SortformerConfig::efficientV2_1(), 264}}) {
    // One encoder frame spans 8 mel frames of 160 samples, so 8 * 160 / 16000 = 0.08 s whatever
    // the preset's chunk length.
    EXPECT_FLOAT_EQ(c.config.frameDurationSeconds(), 0.08F);
    EXPECT_EQ(c.config.chunkMelFrames(), c.chunkMelFrames);
  }
  // The core alone, without its contexts: 6 * 8 = 48 mel frames, which is also how far the window
  // advances from chunk to chunk.
  EXPECT_EQ(SortformerConfig::defaultConfig().coreFrames(), 48);
  EXPECT_EQ(SortformerConfig::balancedV2().fifoLen, 188);
  EXPECT_EQ(SortformerConfig::balancedV2().spkcacheUpdatePeriod, 144);
}

// The streaming geometry each bundle was exported with.
struct BundleRow {
  Names::Variant variant;
  // Counts are in encoder frames of 0.08 s, not mel frames: a chunkLen of 6 is 0.48 s of audio and
  // 340 is 27.2 s. The table rows fill these fields by position, so their order matters.
  std::int64_t chunkLen, chunkRightContext, fifoLen, spkcacheUpdatePeriod;
};

// Rows must stand in the order of Names::allVariants, because the test below pairs the two by
// index. A new variant needs its row at the same position.
const BundleRow kBundleRows[] = {
    {Names::Variant::fastV2, 6, 7, 40, 31},
    {Names::Variant::fastV2_1, 6, 7, 40, 31},
    {Names::Variant::balancedV2, 6, 7, 188, 144},
    {Names::Variant::balancedV2_1, 6, 7, 188, 144},
    {Names::Variant::highContextV2, 340, 40, 40, 340},
    {Names::Variant::highContextV2_1, 340, 40, 40, 340},
    {Names::Variant::efficientV2_1, 25, 7, 40, 31},
};

TEST(SortformerConfigTest, EachVariantHasItsDefaultConfiguration) {
  // Checked with ASSERT before the loop, since a shorter table would make the loop read past its
  // end.
  ASSERT_EQ(std::size(kBundleRows), Names::allVariants.size());
  for (std::size_t i = 0; i < Names::allVariants.size(); ++i) {
    const BundleRow& row = kBundleRows[i];
    ASSERT_EQ(Names::allVariants[i], row.variant);
    const SortformerConfig config = defaultConfiguration(row.variant);
    EXPECT_EQ(config.modelVariant, row.variant);
    EXPECT_EQ(config.precision, Names::ModelPrecision::fp16);
    EXPECT_EQ(config.chunkLen, row.chunkLen);
    EXPECT_EQ(config.chunkRightContext, row.chunkRightContext);
    EXPECT_EQ(config.fifoLen, row.fifoLen);
    EXPECT_EQ(config.spkcacheUpdatePeriod, row.spkcacheUpdatePeriod);
    // The values all bundles share.
    EXPECT_EQ(config.numSpeakers, 4);
    EXPECT_EQ(config.preEncoderDims, 512);
    EXPECT_EQ(config.subsamplingFactor, 8);
    EXPECT_EQ(config.chunkLeftContext, 1);
    EXPECT_EQ(config.spkcacheLen, 188);
    EXPECT_EQ(config.spkcacheSilFramesPerSpk, 3);
    EXPECT_FALSE(config.debugMode);
    EXPECT_EQ(config.sampleRate, 16000);
    EXPECT_EQ(config.melWindow, 400);
    EXPECT_EQ(config.melStride, 160);
    EXPECT_EQ(config.melFeatures, 128);
    EXPECT_FLOAT_EQ(config.silenceThreshold, 0.2f);
    EXPECT_FLOAT_EQ(config.predScoreThreshold, 0.25f);
    EXPECT_FLOAT_EQ(config.scoresBoostLatest, 0.05f);
    EXPECT_FLOAT_EQ(config.strongBoostRate, 0.75f);
    EXPECT_FLOAT_EQ(config.weakBoostRate, 1.5f);
    EXPECT_FLOAT_EQ(config.minPosScoresRate, 0.5f);
    EXPECT_EQ(config.maxIndex, 99999);
    // The defaults have to fit the bundle of their own variant and also resolve to that bundle's
    // path. A changed window, FIFO or cache size breaks the first check, a changed variant or
    // precision the second.
    EXPECT_TRUE(isCompatible(row.variant, config));
    EXPECT_EQ(bundle(config), Names::bundle(row.variant));
  }
}

TEST(SortformerConfigTest, BundleCompatibilityFollowsWindowFifoAndSpeakerCache) {
  using V = Names::Variant;
  // Variants with the same geometry accept each other's configuration, so v2 and v2.1 are
  // interchangeable here. Fast differs from high context already in its window, 14 encoder frames
  // against 381.
  const SortformerConfig high = defaultConfiguration(V::highContextV2);
  EXPECT_TRUE(isCompatible(V::highContextV2_1, high));
  EXPECT_FALSE(isCompatible(V::fastV2, high));
  const SortformerConfig fast = defaultConfiguration(V::fastV2);
  EXPECT_TRUE(isCompatible(V::fastV2_1, fast));
  EXPECT_FALSE(isCompatible(V::balancedV2, fast));  // different FIFO
  SortformerConfig bigCache = defaultConfiguration(V::balancedV2);
  // All bundles in the table share a cache of 188 frames, so a cache of 189 fits none of them; the
  // sizes must be equal, a larger cache is no substitute.
  bigCache.spkcacheLen = 189;
  for (V variant : Names::allVariants) EXPECT_FALSE(isCompatible(variant, bigCache));
  // Same window from another split of left and right context still fits.
  SortformerConfig shifted = fast;
  // The sum decides, not the split: 2 + 6 + 6 is 14 encoder frames, the same as the default 1 + 6
  // + 7.
  shifted.chunkLeftContext = 2;
  shifted.chunkRightContext = 6;
  EXPECT_TRUE(isCompatible(V::fastV2, shifted));
  // A window that overflows 64 bits matches nothing.
  SortformerConfig huge = fast;
  // Signed overflow is undefined behaviour in C++, so the window has to be computed with an
  // overflow check. A wrapped product could otherwise happen to equal a real window.
  huge.chunkLen = INT64_MAX;
  huge.subsamplingFactor = INT64_MAX;
  for (V variant : Names::allVariants) EXPECT_FALSE(isCompatible(variant, huge));
  SortformerConfig palettized = fast;
  // Precision selects another folder of the same variant. Without a variant there is no path to
  // build, so bundle() returns nullopt instead of falling back to a default.
  palettized.precision = Names::ModelPrecision::palettized;
  EXPECT_EQ(bundle(palettized), "v3/palettized/Sortformer_v2.mlmodelc");
  SortformerConfig noVariant = palettized;
  noVariant.modelVariant.reset();
  EXPECT_EQ(bundle(noVariant), std::nullopt);
}

// The clamps keep the sizes consistent with each other. A chunk has at least 1 frame. A cache of
// 10 is raised to 16, which is 4 speakers * (3 silence frames + 1). The update period stays
// between the chunk length and FIFO plus chunk: 500 becomes 40 + 6 = 46 and 2 becomes 6.
TEST(SortformerConfigTest, InitializerClampsThreeFields) {
  EXPECT_EQ(SortformerConfig::make(std::nullopt, Names::ModelPrecision::fp16, 0).chunkLen, 1);
  EXPECT_EQ(SortformerConfig::make(std::nullopt, Names::ModelPrecision::fp16, -3).chunkLen, 1);
  EXPECT_EQ(SortformerConfig::make(std::nullopt, Names::ModelPrecision::fp16, 6, 1, 7, 40, 10).spkcacheLen, 16);
  EXPECT_EQ(SortformerConfig::make(std::nullopt, Names::ModelPrecision::fp16, 6, 1, 7, 40, 188, 500).spkcacheUpdatePeriod,
            46);
  EXPECT_EQ(SortformerConfig::make(std::nullopt, Names::ModelPrecision::fp16, 6, 1, 7, 40, 188, 2).spkcacheUpdatePeriod,
            6);
  const auto custom = SortformerConfig::make();
  EXPECT_FALSE(custom.modelVariant);
  EXPECT_EQ(custom.preEncoderDims, 512);
  EXPECT_EQ(custom.maxIndex, 99999);
  // A setter stores the value unclamped.
  auto set = custom;
  set.chunkLen = 0;
  EXPECT_EQ(set.chunkLen, 0);
}

TEST(SortformerConfigTest, CompatibilityIsChunkSizeFifoAndCache) {
  // Both windows hold 14 encoder frames, 6 + 1 + 7 and 12 + 1 + 1, so they match although the core
  // lengths differ. The two checks after that change only the FIFO or only the cache.
  const auto a = SortformerConfig::make(std::nullopt, Names::ModelPrecision::fp16, 6, 1, 7);
  const auto b = SortformerConfig::make(std::nullopt, Names::ModelPrecision::fp16, 12, 1, 1);
  EXPECT_TRUE(a.isCompatible(b));
  EXPECT_FALSE(a.isCompatible(SortformerConfig::make(std::nullopt, Names::ModelPrecision::fp16, 6, 1, 7, 41)));
  EXPECT_FALSE(a.isCompatible(SortformerConfig::make(std::nullopt, Names::ModelPrecision::fp16, 6, 1, 7, 40, 189)));
}

TEST(SortformerConfigTest, StreamingStateStartsEmptyAndCleansUp) {
  const auto config = SortformerConfig::defaultConfig();
  SortformerStreamingState state(config);
  EXPECT_EQ(state.meanSilenceEmbedding, std::vector<float>(512, 0.0F));
  EXPECT_EQ(state.spkcacheLength, 0);
  EXPECT_FALSE(state.spkcachePreds);
  // The buffers are reserved for their largest fill: the cache plus one update period of 31
  // frames, and the FIFO plus one chunk of 6, each frame being 512 floats.
  EXPECT_GE(state.spkcache.capacity(), static_cast<std::size_t>((188 + 31) * 512));
  EXPECT_GE(state.fifo.capacity(), static_cast<std::size_t>((40 + 6) * 512));
  state.fifo.assign(512, 1.0F);
  state.fifoLength = 1;
  state.fifoPreds = std::vector<float>(4, 0.5F);
  state.cleanup();
  EXPECT_TRUE(state.fifo.empty() && state.meanSilenceEmbedding.empty());
  // Clearing a vector keeps its allocation, so a capacity of 0 shows that cleanup really gives the
  // memory back. The silence embedding ends up empty too, not reset to 512 zeros.
  EXPECT_EQ(state.fifo.capacity(), 0u);
  EXPECT_FALSE(state.fifoPreds);
  EXPECT_EQ(state.fifoLength, 0);
}

// Samples whose centre-padded mel has `frames` frames: (N + 112) / 160 + 1 = frames.
std::vector<float> audioOfMelFrames(std::int64_t frames) {
  // The smallest sample count that yields this many frames: 104 frames need 103 * 160 - 112 =
  // 16368 samples. `frames` must be at least 2, as 1 gives a negative size that the cast turns
  // into a huge one.
  std::vector<float> audio(static_cast<std::size_t>((frames - 1) * 160 - 112), 0.0F);
  for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = 0.1F * std::sin(0.3F * static_cast<float>(i));
  return audio;
}

TEST(SortformerConfigTest, FeatureLoaderCutsChunksWithTheirContexts) {
  const auto config = SortformerConfig::defaultConfig();
  {
    SortformerFeatureLoader empty(config, {});
    EXPECT_EQ(empty.featLength, 0);
    EXPECT_EQ(empty.featSeqLength, 1);
    EXPECT_EQ(empty.numChunks, 0);
    EXPECT_FALSE(empty.next());
  }
  struct Case {
    std::int64_t melFrames;
    std::vector<std::pair<std::int64_t, std::int64_t>> chunks;  // (leftOffset, chunkLength)
  };
  // The first chunk has no left context and needs 48 + 56 = 104 mel frames, so 103 give nothing.
  // The second runs from 48 - 8 = 40 to 96 + 56 = 152, which is 112 frames long; at 151 it is
  // still held back.
  for (const auto& c : {Case{103, {}}, Case{104, {{0, 104}}}, Case{151, {{0, 104}}}, Case{152, {{0, 104}, {8, 112}}}}) {
    SCOPED_TRACE(c.melFrames);
    const auto audio = audioOfMelFrames(c.melFrames);
    SortformerFeatureLoader loader(config, audio);
    ASSERT_EQ(loader.featLength, c.melFrames);
    EXPECT_EQ(loader.numChunks, static_cast<std::int64_t>(c.chunks.size()));
    for (const auto& [left, length] : c.chunks) {
      const auto chunk = loader.next();
      ASSERT_TRUE(chunk);
      EXPECT_EQ(chunk->leftOffset, left);
      EXPECT_EQ(chunk->chunkLength, length);
      // The right context is complete in every chunk returned here, 7 * 8 = 56 mel frames; only
      // the left one shrinks, to 0 at the start of the recording.
      EXPECT_EQ(chunk->rightOffset, 56);
      EXPECT_EQ(chunk->chunkFeatures.size(), static_cast<std::size_t>(length * 128));
    }
    EXPECT_FALSE(loader.next());
  }
  // Without a right context the last, shorter core is returned too.
  auto noRight = SortformerConfig::make(std::nullopt, Names::ModelPrecision::fp16, 6, 1, 0);
  SortformerFeatureLoader loader(noRight, audioOfMelFrames(100));
  // 100 mel frames hold two full cores of 48 and 4 frames more. numChunks counts the full cores,
  // while next() also returns the remainder, so a caller should loop until next() is empty.
  EXPECT_EQ(loader.numChunks, 2);
  int chunks = 0;
  while (loader.next()) ++chunks;
  EXPECT_EQ(chunks, 3);
}

TEST(SortformerConfigTest, ErrorTexts) {
  EXPECT_STREQ(SortformerError::modelLoadFailed("x").what(), "Failed to load Sortformer model: x");
  EXPECT_STREQ(SortformerError::insufficientPredsLength("3 > 2").what(), "Insufficient preds length: 3 > 2");
  EXPECT_STREQ(SortformerError::notInitialized().what(), "Sortformer diarizer not initialized. Call initialize() first.");
  EXPECT_STREQ(SortformerError::invalidAudioData().what(), "Invalid audio data provided.");
  // textForm() gives the case name with its payload in quotes, or the bare name when there is no
  // payload; what() gives the sentence for the user.
  EXPECT_EQ(SortformerError::inferenceFailed("y").textForm(), "inferenceFailed(\"y\")");
  EXPECT_EQ(SortformerError::notInitialized().textForm(), "notInitialized");
}

}  // namespace
