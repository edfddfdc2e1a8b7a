// Chatterbox Nano's capacities, budgets and the dimension checks of its tables and voice.
#include <gtest/gtest.h>

#include <optional>

#include "speech/catalog/RawValues.hpp"
#include "speech/tts/chatterbox/ChatterboxError.hpp"
#include "speech/tts/chatterbox/ChatterboxNanoConstants.hpp"
#include "speech/tts/chatterbox/ChatterboxNanoModels.hpp"
#include "tests/support/Thrown.hpp"

namespace {

using namespace vocastrand::tts::chatterbox;
using vocastrand::tts::ChatterboxNanoOutputCapacity;
namespace C = ChatterboxNanoConstants;
namespace catalog = vocastrand::catalog;
constexpr auto standard = ChatterboxNanoOutputCapacity::standard;
constexpr auto extended = ChatterboxNanoOutputCapacity::extended;

TEST(ChatterboxNanoConstantsTest, EachCapacityHasItsFilesBucketsAndBudget) {
  EXPECT_EQ(C::flowTokenBucketOf(standard), 500);
  EXPECT_EQ(C::flowTokenBucketOf(extended), 1000);
  EXPECT_EQ(C::melFrameBucketOf(standard), 1000);
  EXPECT_EQ(C::melFrameBucketOf(extended), 2000);
  // The sizes are tied together: 500 tokens go with 1000 mel frames, two per token, and 480 noise
  // values per frame make 480000. Extended doubles all three.
  EXPECT_EQ(C::vocoderNoiseLength(standard), 480000);
  EXPECT_EQ(C::vocoderNoiseLength(extended), 960000);
  EXPECT_EQ(C::flowFile(standard), "FlowMean-N500-fp16.mlmodelc");
  EXPECT_EQ(C::flowFile(extended), "FlowMean-N1000-fp16.mlmodelc");
  EXPECT_EQ(C::vocoderFile(standard), "HiFT-T1000-fp16.mlmodelc");
  EXPECT_EQ(C::vocoderFile(extended), "HiFT-T2000-fp16.mlmodelc");
  // The budget is the token bucket less the prompt and 3 more: 500 - 150 - 3 = 347. With a prompt
  // of 499 that would be -2, and the result is held at 0.
  EXPECT_EQ(C::generationBudget(standard, 150), 347);
  EXPECT_EQ(C::generationBudget(extended, 150), 847);
  EXPECT_EQ(C::generationBudget(standard, 499), 0);
  EXPECT_EQ(C::generationBudget(standard, 0), 497);
  EXPECT_EQ(C::layerElements, 1179648);
  EXPECT_EQ(catalog::rawValue(extended), "extended");
  EXPECT_EQ(catalog::fromRawValue<ChatterboxNanoOutputCapacity>("standard"), std::optional(standard));
  // Raw values match by exact case.
  EXPECT_EQ(catalog::fromRawValue<ChatterboxNanoOutputCapacity>("Extended"), std::nullopt);
}

// Gives a table its dimensions but no data, which is enough for checks that look only at rows and
// columns and avoids allocating tens of millions of floats.
ChatterboxTables::Table shaped(std::int64_t rows, std::int64_t cols) { return {rows, cols, {}}; }

// Only the prompt length and frame count vary; the other sizes are fixed at accepted values, so a
// rejected voice is down to the two arguments.
ChatterboxTables::Voice voiceOf(std::int64_t promptTokens, std::int64_t frames) {
  ChatterboxTables::Voice voice;
  voice.condEmb = shaped(34, 768);
  voice.promptTokens.assign(static_cast<std::size_t>(promptTokens), 1);
  voice.promptFeat = shaped(frames, 80);
  voice.embedding.assign(192, 0.5f);
  return voice;
}

TEST(ChatterboxNanoConstantsTest, TablesAndVoiceMustFitTheModels) {
  const ChatterboxTables::Nano good{shaped(50276, 768), shaped(6563, 768)};
  // The accepted baseline has two frames per prompt token, 150 to 300.
  EXPECT_NO_THROW(ChatterboxNanoModels::validate(good, voiceOf(150, 300)));
  struct Case {
    const char* name;
    ChatterboxTables::Nano tables;
    ChatterboxTables::Voice voice;
    const char* detail;
  };
  // Each case departs from the baseline in one respect. The long prompt keeps its two frames per
  // token, 501 to 1002, so only its length is wrong; 299 frames for 150 tokens break the ratio
  // instead.
  const Case cases[] = {
      {"text rows", {shaped(50275, 768), shaped(6563, 768)}, voiceOf(150, 300), "tables dimensions mismatch"},
      {"speech rows", {shaped(50276, 768), shaped(6562, 768)}, voiceOf(150, 300), "tables dimensions mismatch"},
      {"width", {shaped(50276, 1024), shaped(6563, 768)}, voiceOf(150, 300), "tables dimensions mismatch"},
      {"long prompt", good, voiceOf(501, 1002), "voice dimensions mismatch"},
      {"odd frames", good, voiceOf(150, 299), "voice dimensions mismatch"},
  };
  for (const auto& c : cases) {
    const auto error = testsupport::thrownBy<ChatterboxError>([&] { ChatterboxNanoModels::validate(c.tables, c.voice); });
    // Stops the test before a missing error is dereferenced, and names the case that did not
    // throw.
    ASSERT_TRUE(error) << c.name;
    EXPECT_EQ(error->detail(), c.detail) << c.name;
  }
}

}  // namespace
