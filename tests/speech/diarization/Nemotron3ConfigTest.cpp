// The Nemotron 3 configuration: the preset table with its derived sizes, the "-int8" lookup rule,
// the streaming state's buffers and the error texts.
#include "speech/diarization/Nemotron3Config.hpp"

#include <gtest/gtest.h>

#include "speech/diarization/Nemotron3Error.hpp"

namespace {

using namespace vocastrand::diarization;

// Pins the Nemotron 3 presets to literal numbers and checks what is derived from them. A name goes
// through Nemotron3Config::preset, which answers an empty optional if it is unknown, else a
// configuration whose sizes, file name and hub folder are compared with a table. Configurations
// then size the streaming state's buffers, and the error factories are checked for their exact
// wording. The tests need no model files and share no state.
TEST(Nemotron3ConfigTest, PresetTableAndDerivedSizes) {
  struct Row {
    const char* name;
    std::int64_t chunkLen, right, fifo, cache, period;
    const char* file;
    bool split;
    std::int64_t encFrames, melFrames, packed;
    double chunkSeconds, latency;
  };
  // Encoder frames are chunk plus right context, mel frames eight times that, and packed frames
  // add FIFO and cache. For "fast": 9 + 4 = 13, 13 * 8 = 104 and 13 + 40 + 264 = 317. An encoder
  // frame lasts 0.08 s, so the chunk takes 0.72 s and the latency, which includes the right
  // context, is 1.04 s.
  const Row rows[] = {
      {"offline", 340, 40, 40, 264, 300, "Nemotron3Diarizer_offline.mlmodelc", false, 380, 3040, 684, 27.2, 30.4},
      {"low", 9, 4, 264, 264, 222, "Nemotron3Diarizer_low.mlmodelc", false, 13, 104, 541, 0.72, 1.04},
      {"verylow", 6, 2, 264, 264, 222, "Nemotron3Diarizer_verylow.mlmodelc", false, 8, 64, 536, 0.48, 0.64},
      {"ultra", 3, 1, 264, 264, 222, "Nemotron3Diarizer_ultra.mlmodelc", false, 4, 32, 532, 0.24, 0.32},
      {"fast", 9, 4, 40, 264, 40, "Nemotron3Diarizer_fast.mlmodelc", false, 13, 104, 317, 0.72, 1.04},
      {"efficient", 48, 4, 264, 264, 222, "Nemotron3Diarizer_efficient.mlmodelc", false, 52, 416, 580, 3.84, 4.16},
      {"fast24", 24, 4, 40, 264, 40, "Nemotron3Diarizer_fast24.mlmodelc", false, 28, 224, 332, 1.92, 2.24},
      {"fast32", 32, 4, 40, 264, 40, "Nemotron3Diarizer_fast32.mlmodelc", false, 36, 288, 340, 2.56, 2.88},
      {"fast128", 128, 4, 40, 264, 40, "Nemotron3Diarizer_fast128.mlmodelc", false, 132, 1056, 436, 10.24, 10.56},
      {"fast32-split", 32, 4, 40, 264, 40, "Nemotron3Diarizer_s32_split.mlmodelc", true, 36, 288, 340, 2.56, 2.88},
      {"fast32-split-w8a8", 32, 4, 40, 264, 40, "Nemotron3Diarizer_s32_split_w8a8.mlmodelc", true, 36, 288, 340, 2.56,
       2.88},
      {"c128-split", 128, 4, 40, 264, 40, "Nemotron3Diarizer_c128_split.mlmodelc", true, 132, 1056, 436, 10.24, 10.56},
      {"c128-split-w8a8", 128, 4, 40, 264, 40, "Nemotron3Diarizer_c128_split_w8a8.mlmodelc", true, 132, 1056, 436,
       10.24, 10.56},
      {"c192-split", 192, 4, 40, 264, 40, "Nemotron3Diarizer_c192_split.mlmodelc", true, 196, 1568, 500, 15.36, 15.68},
      {"c256-split", 256, 4, 40, 264, 40, "Nemotron3Diarizer_c256_split.mlmodelc", true, 260, 2080, 564, 20.48, 20.8},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const auto config = Nemotron3Config::preset(r.name);
    ASSERT_TRUE(config);
    EXPECT_EQ(*config, Nemotron3Config(r.chunkLen, 0, r.right, r.fifo, r.cache, r.period, r.file, r.split));
    EXPECT_EQ(config->chunkEncFrames(), r.encFrames);
    EXPECT_EQ(config->chunkMelFrames(), r.melFrames);
    EXPECT_EQ(config->packedFrames(), r.packed);
    EXPECT_NEAR(config->chunkSeconds(), r.chunkSeconds, 1e-9);
    EXPECT_NEAR(config->latencySeconds(), r.latency, 1e-9);
    EXPECT_EQ(config->hubSubdirectory(), r.split ? "split" : "monolithic/v2");
    EXPECT_EQ(config->outputFrameSeconds(), 0.01F);
    // If a default changed, both sides of the equality above could move together, so the value is
    // also held against a literal.
    EXPECT_EQ(config->predScoreThreshold, 0.25F);
    EXPECT_EQ(config->spkcacheSilFramesPerSpk, 1);
  }
  // Lookup names can differ from the constants: "ultra" finds ultraLow. Comparing the optional
  // with a plain value also fails if the lookup is empty.
  EXPECT_EQ(Nemotron3Config::preset("verylow"), Nemotron3Config::veryLow);
  EXPECT_EQ(Nemotron3Config::preset("ultra"), Nemotron3Config::ultraLow);
  EXPECT_EQ(Nemotron3Config::preset("fast128"), Nemotron3Config::fast128);
  EXPECT_EQ(Nemotron3Config::offline.numSpeakers(), 8);
  EXPECT_EQ(Nemotron3Config::offline.preEncoderDims(), 512);
}

TEST(Nemotron3ConfigTest, Int8SuffixRenamesTheModelFile) {
  const auto fast = Nemotron3Config::preset("fast-int8");
  ASSERT_TRUE(fast);
  // Changing one field of a copied preset shows that the suffix touches nothing but the file name.
  auto expected = Nemotron3Config::fast;
  expected.modelFileName = "Nemotron3Diarizer_fast_int8.mlmodelc";
  EXPECT_EQ(*fast, expected);
  const auto twice = Nemotron3Config::preset("fast-int8-int8");
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->modelFileName, "Nemotron3Diarizer_fast_int8_int8.mlmodelc");
  const auto split = Nemotron3Config::preset("c128-split-int8");
  ASSERT_TRUE(split);
  EXPECT_TRUE(split->splitGraph);
  EXPECT_EQ(split->modelFileName, "Nemotron3Diarizer_c128_split_int8.mlmodelc");
  // The suffix does not rescue an unknown or empty base, case counts, and spaces are not trimmed.
  for (const char* unknown : {"nothing-int8", "-int8", "", "Fast", "veryLow", "ultraLow", "fast "}) {
    EXPECT_FALSE(Nemotron3Config::preset(unknown)) << unknown;
  }
}

TEST(Nemotron3ConfigTest, StreamingStateIsSizedAndZero) {
  const Nemotron3StreamingState offline(Nemotron3Config::offline);
  // Each frame takes 512 floats of embedding and 8 predictions, one per speaker: 264 * 512 =
  // 135168 and 264 * 8 = 2112 for the cache, 40 * 512 = 20480 and 40 * 8 = 320 for the FIFO.
  EXPECT_EQ(offline.spkcache.size(), 135168u);
  EXPECT_EQ(offline.spkcachePreds.size(), 2112u);
  EXPECT_EQ(offline.fifo.size(), 20480u);
  EXPECT_EQ(offline.fifoPreds.size(), 320u);
  const Nemotron3StreamingState low(Nemotron3Config::low);
  EXPECT_EQ(low.fifo.size(), 135168u);
  EXPECT_EQ(low.fifoPreds.size(), 2112u);
  // The buffers have full capacity from the start, so the lengths and not the vector sizes tell
  // how many frames are in use.
  EXPECT_EQ(low.spkcacheLength, 0);
  EXPECT_EQ(low.fifoLength, 0);
  EXPECT_FALSE(low.spkcacheCompressed);
  for (float value : low.fifo) ASSERT_EQ(value, 0.0F);
}

TEST(Nemotron3ConfigTest, ErrorTexts) {
  EXPECT_STREQ(Nemotron3Error::inferenceFailed("no probs").what(), "Nemotron 3 diarization inference failed: no probs");
  EXPECT_STREQ(Nemotron3Error::modelLoadFailed("x").what(), "Failed to load Nemotron 3 diarization model: x");
  EXPECT_STREQ(Nemotron3Error::invalidState("y").what(), "Invalid Nemotron 3 diarization state: y");
  EXPECT_EQ(Nemotron3Error::invalidState("y").textForm(), "invalidState(\"y\")");
}

}  // namespace
