// The StyleTTS2 engine's numbers, schedule, errors, symbol table and tensor glue.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "speech/tts/styletts2/StyleTTS2Constants.hpp"
#include "speech/tts/styletts2/StyleTTS2Error.hpp"
#include "speech/tts/styletts2/StyleTTS2GlueOps.hpp"
#include "speech/tts/styletts2/StyleTTS2TextCleaner.hpp"
#include "tests/support/Thrown.hpp"

namespace vocastrand::tts::styletts2 {
namespace {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using testsupport::thrownBy;
namespace Glue = StyleTTS2GlueOps;

// The schedule holds one value per step plus a closing zero, so the six expected numbers stand for
// five steps. The Karras formula interpolates evenly between the rho-th roots of the two ends and
// raises each point back to the power rho. The numbers agree with rho = 9: the roots of 3.0 and
// 1e-4 are about 1.1298 and 0.3594, a quarter of the way down is 0.9372, and 0.9372^9 is about
// 0.558.
TEST(StyleTTS2TablesTest, KarrasScheduleRunsFromSigmaMaxToSigmaMinThenZero) {
  namespace C = StyleTTS2Constants;
  const auto sigmas =
      StyleTTS2DiffusionSchedule::karrasSigmas(C::diffusionSteps, C::sigmaMin, C::sigmaMax, C::rhoSchedule);
  const std::vector<double> expected{3.0, 0.5579149, 0.0703622, 0.0047578, 1e-4, 0.0};
  ASSERT_EQ(sigmas.size(), expected.size());
  // The tolerance is half a unit in the seventh decimal, the precision to which the middle values
  // are written down.
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(sigmas[i], expected[i], 5e-8) << i;
  EXPECT_EQ(sigmas.back(), 0.0);
  EXPECT_EQ(StyleTTS2DiffusionSchedule::karrasSigmas(2, 0.5, 2.0, 7.0).size(), 3u);
  // With two steps the schedule is {2.0, 0.5, 0.0}: index 1 is the last non-zero entry and must
  // land on sigmaMin.
  EXPECT_NEAR(StyleTTS2DiffusionSchedule::karrasSigmas(2, 0.5, 2.0, 7.0)[1], 0.5, 1e-12);
  // A single step has no second end to interpolate towards, since the formula divides by steps -
  // 1, so it is refused as an argument error.
  EXPECT_THROW(StyleTTS2DiffusionSchedule::karrasSigmas(1, 0.5, 2.0, 7.0), std::invalid_argument);
  EXPECT_EQ(C::maxPhonemeChunkChars, 255);
}

TEST(StyleTTS2TablesTest, SymbolTableHasItsIdsAndEncodesGraphemeClusters) {
  namespace Cleaner = StyleTTS2TextCleaner;
  // Ids start at 0, so 177 symbols end at id 176, the last one checked below. A symbol inserted in
  // the middle would shift every later id, and the ids are what encode() hands on.
  EXPECT_EQ(Cleaner::vocabularySize(), 177u);
  // The samples are spread over the table so that a shift shows up. "A" at 17 and "a" at 43 leave
  // room for exactly the 26 capitals, and the apostrophe with a combining mark has an id of its
  // own, apart from the plain apostrophe.
  const std::pair<const char*, std::int32_t> ids[] = {
      {"$", 0},        {" ", 16},       {".", 4},        {",", 3},         {"A", 17},      {"a", 43},
      {"\u0251", 69},  {"\u0259", 83},  {"\u026A", 102}, {"\u028A", 135},  {"\u02C8", 156}, {"\u02CC", 157},
      {"\u02D0", 158}, {"'\u0329", 174}, {"'", 175},     {"\u1D7B", 176},
  };
  for (const auto& [symbol, id] : ids) EXPECT_EQ(Cleaner::dictionary().at(symbol), id) << symbol;
  // The flag puts id 0, the id of "$", in front of the result even when the text gives no symbols.
  // Without the flag, empty text gives an empty list.
  EXPECT_EQ(Cleaner::encode("", true), std::vector<std::int32_t>{0});
  EXPECT_TRUE(Cleaner::encode("", false).empty());
  // Digits, "#", tabs, newlines and letters with diacritics are dropped.
  EXPECT_EQ(Cleaner::encode("7#\t\n\u00E9", true), std::vector<std::int32_t>{0});
  // The first apostrophe and its combining mark form one grapheme cluster and give 174, while the
  // second apostrophe stands alone and gives 175. Splitting by code point would never look up the
  // two-code-point key.
  EXPECT_EQ(Cleaner::encode("'\u0329'a \u0259.", true), (std::vector<std::int32_t>{0, 174, 175, 43, 16, 83, 4}));
}

TEST(StyleTTS2TablesTest, ErrorsRenderTheirMessages) {
  // noBucketAvailable takes only the token count, so the 256 in its message is the engine's own,
  // whereas textTooLong is given both numbers.
  const std::pair<StyleTTS2Error, std::string> cases[] = {
      {StyleTTS2Error::noBucketAvailable(300), "No StyleTTS2 token-axis bucket fits 300 tokens (max bucket = 256)."},
      {StyleTTS2Error::corruptedModel("x", "y"), "StyleTTS2 model appears corrupted: x (y)"},
      {StyleTTS2Error::textTooLong(300, 256), "Text produced 300 tokens; StyleTTS2 max bucket holds 256."},
      {StyleTTS2Error::invalidTensorShape("duration_logits", "[1, T, C]", "[1, 64]"),
       "StyleTTS2 duration_logits tensor shape mismatch: expected [1, T, C], got [1, 64]"},
      {StyleTTS2Error::inferenceFailed("bert", "expected 2 outputs, got 1"),
       "StyleTTS2 bert inference failed: expected 2 outputs, got 1"},
      {StyleTTS2Error::notInitialized(), "StyleTTS2 manager has not been initialized. Call initialize() first."},
      {StyleTTS2Error::downloadFailed("z"), "StyleTTS2 download failed: z"},
      {StyleTTS2Error::unsupportedReferenceAudio("r"), "StyleTTS2 reference audio could not be loaded: r"},
      {StyleTTS2Error::phonemizationFailed("p"), "StyleTTS2 phonemization failed: p"},
      {StyleTTS2Error::modelFileNotFound("m"), "StyleTTS2 model file not found: m"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.what(), text);
  // textForm() is a second rendering, with the case name and its labelled value instead of the
  // sentence from what().
  EXPECT_EQ(StyleTTS2Error::noBucketAvailable(300).textForm(), "noBucketAvailable(tokenCount: 300)");
}

// A [1, T, K] float32 array whose sigmoid sums per token are `sums` (each spread over K bins).
std::shared_ptr<MLMultiArray> logitsFor(const std::vector<float>& sums, std::int64_t bins) {
  auto array = MLMultiArray::make({1, static_cast<std::int64_t>(sums.size()), bins}, MLMultiArrayDataType::float32);
  for (std::size_t i = 0; i < sums.size(); ++i) {
    // Inverts the sigmoid: each bin gets the logit of an equal share of the sum. A sum of 1.5 over
    // 3 bins gives p = 0.5 and logit 0. Each sum must lie strictly between 0 and `bins`, or the
    // logarithm is not finite.
    const float p = sums[i] / static_cast<float>(bins);
    for (std::int64_t j = 0; j < bins; ++j) array->setValue(static_cast<std::int64_t>(i) * bins + j, std::log(p / (1.0F - p)));
  }
  return array;
}

TEST(StyleTTS2TablesTest, DurationsRoundHalfAwayAndLastAtLeastOneFrame) {
  // The sum 0.2 rounds to 0 and is raised to 1, so that no token vanishes from the audio; 1.5 goes
  // up to 2 and 2.49 down to 2.
  EXPECT_EQ(Glue::roundDurations(*logitsFor({0.2F, 1.5F, 2.49F}, 3)), (std::vector<int>{1, 2, 2}));
  // The 2.5 settles the rounding rule: half away from zero gives 3, while half to even would give
  // 2.
  EXPECT_EQ(Glue::roundDurations(*logitsFor({0.4F, 2.5F}, 4)), (std::vector<int>{1, 3}));
  // No tokens is a valid input with an empty result, unlike the array of the wrong rank below.
  EXPECT_TRUE(Glue::roundDurations(*MLMultiArray::make({1, 0, 3}, MLMultiArrayDataType::float32)).empty());
  const auto flat = MLMultiArray::make({1, 64}, MLMultiArrayDataType::float32);
  EXPECT_EQ(thrownBy<StyleTTS2Error>([&] { Glue::roundDurations(*flat); })->what(),
            std::string("StyleTTS2 duration_logits tensor shape mismatch: expected [1, T, C], got [1, 64]"));
}

TEST(StyleTTS2TablesTest, DurationsReadThroughStrides) {
  // [1, 2, 2] stored transposed: element (0, i, j) at offset j * 2 + i.
  std::vector<float> storage{20.0F, -20.0F, 20.0F, -20.0F};  // token 0: both bins high; token 1: both low
  auto strided = MLMultiArray::wrap(storage.data(), {1, 2, 2}, MLMultiArrayDataType::float32, {4, 1, 2});
  // Token 0 reads offsets 0 and 2 (20, 20), a sum near 2; token 1 reads offsets 1 and 3 (-20,
  // -20), a sum near 0 that is raised to 1. Code that ignored the strides would see 20 and -20 for
  // both tokens and return {1, 1}.
  EXPECT_EQ(Glue::roundDurations(*strided), (std::vector<int>{2, 1}));
}

TEST(StyleTTS2TablesTest, DurationsThatAreNotFiniteOrHugeAreRefused) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  auto withNan = MLMultiArray::make({1, 2, 1}, MLMultiArrayDataType::float32);
  // With one bin per token, flat index 1 is token 1, the token the message must name. The value
  // has to be caught before rounding to int, because converting NaN to an integer is undefined in
  // C++.
  withNan->setValue(1, nan);
  const auto error = thrownBy<StyleTTS2Error>([&] { Glue::roundDurations(*withNan); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), StyleTTS2ErrorKind::invalidTensorShape);
  EXPECT_NE(std::string(error->what()).find("token 1"), std::string::npos) << error->what();
  // More bins than any duration may last: every sigmoid is 1.
  auto huge = MLMultiArray::make({1, 1, Glue::maximumTokenFrames + 1024}, MLMultiArrayDataType::float32);
  // The sigmoid of 50 is 1 in float precision, so the sum is about the number of bins, 1024 frames
  // over the limit.
  for (std::int64_t j = 0; j < huge->count(); ++j) huge->setValue(j, 50.0);
  EXPECT_EQ(thrownBy<StyleTTS2Error>([&] { Glue::roundDurations(*huge); })->kind(), StyleTTS2ErrorKind::invalidTensorShape);
}

TEST(StyleTTS2TablesTest, AlignmentExpandsTokensToFramesInOneProduct) {
  // Rows are tokens and columns are frames, and the frame count is the sum of the durations: 2 + 1
  // + 3 = 6. Token 0 covers frames 0 and 1, token 1 frame 2, and token 2 frames 3 to 5.
  const auto [matrix, frames] = Glue::buildAlignmentMatrix({2, 1, 3});
  EXPECT_EQ(frames, 6);
  std::vector<float> expected(18, 0.0F);
  for (const auto& [r, c] : {std::pair{0, 0}, {0, 1}, {1, 2}, {2, 3}, {2, 4}, {2, 5}}) expected[r * 6 + c] = 1.0F;
  EXPECT_EQ(matrix, expected);
  // Two channels of three tokens: each token's column repeated duration times.
  const auto aligned = Glue::matmulAligned({1, 2, 3, 10, 20, 30}, 2, 3, matrix, frames);
  EXPECT_EQ(aligned, (std::vector<float>{1, 1, 2, 3, 3, 3, 10, 10, 20, 30, 30, 30}));
  // An infinity in a feature makes NaN where the alignment has zeros (0 x inf), as the product defines.
  const float inf = std::numeric_limits<float>::infinity();
  const auto spread = Glue::matmulAligned({1, inf, 3}, 1, 3, matrix, frames);
  EXPECT_TRUE(std::isnan(spread[0]));
  // Frame 2 belongs to the token with the infinity, so it is multiplied by 1 and survives. Frame 0
  // is 1 x 1 + inf x 0 + 3 x 0, which is NaN; a shortcut that merely copied columns would return 1
  // there.
  EXPECT_EQ(spread[2], inf);
  // Two values cannot fill one channel of three tokens.
  EXPECT_THROW(Glue::matmulAligned({1, 2}, 1, 3, matrix, frames), std::invalid_argument);
}

TEST(StyleTTS2TablesTest, TransposeShiftAndBlend) {
  // Two rows of three become three rows of two: {1, 2, 3} and {4, 5, 6} turn into the columns of
  // the result.
  EXPECT_EQ(Glue::transposeLast2D({1, 2, 3, 4, 5, 6}, 2, 3), (std::vector<float>{1, 4, 2, 5, 3, 6}));
  EXPECT_EQ(Glue::hifiganShift({1, 2, 3, 4}, 1, 4), (std::vector<float>{1, 1, 2, 3}));
  // The shift by one frame stays inside each channel: the second channel starts with its own 5
  // repeated, not with the 2 that precedes it in the flat storage. The last frame of each channel
  // drops out, so the length is unchanged.
  EXPECT_EQ(Glue::hifiganShift({1, 2, 5, 6}, 2, 2), (std::vector<float>{1, 1, 5, 5}));
  std::vector<float> sPred(256);
  std::vector<float> refS(256);
  // Opposite signs tell the two sources apart in the blended halves.
  for (int i = 0; i < 256; ++i) {
    sPred[i] = static_cast<float>(i);
    refS[i] = static_cast<float>(-i);
  }
  // The first weight governs elements 0 to 127 and the second elements 128 to 255; each is the
  // share of sPred, with the rest taken from refS. Weights of 1 and 0 therefore copy whole halves,
  // and the swapped call below catches exchanged weights.
  const auto first = Glue::blendStyle(sPred, refS, 1.0F, 0.0F);
  EXPECT_EQ(first.ref128, std::vector<float>(sPred.begin(), sPred.begin() + 128));
  EXPECT_EQ(first.s128, std::vector<float>(refS.begin() + 128, refS.end()));
  const auto second = Glue::blendStyle(sPred, refS, 0.0F, 1.0F);
  EXPECT_EQ(second.ref128, std::vector<float>(refS.begin(), refS.begin() + 128));
  EXPECT_EQ(second.s128, std::vector<float>(sPred.begin() + 128, sPred.end()));
  // The expected value is 1 - 3 = -2. Using the second weight, 0.5, for this half would give 0.
  EXPECT_FLOAT_EQ(Glue::blendStyle(sPred, refS, 0.25F, 0.5F).ref128[4], 0.25F * 4 + 0.75F * -4);
  EXPECT_EQ(thrownBy<StyleTTS2Error>([&] { Glue::blendStyle(std::vector<float>(255), refS, 0.3F, 0.7F); })->kind(),
            StyleTTS2ErrorKind::invalidTensorShape);
}

TEST(StyleTTS2TablesTest, ArraysCarryValuesInAndOut) {
  namespace Arrays = StyleTTS2MultiArray;
  const auto seven = Arrays::makeInt32({7}, {1});
  EXPECT_EQ(seven->dataType(), MLMultiArrayDataType::int32);
  EXPECT_EQ((*seven)[0], 7.0);
  // Extraction converts integer elements to float instead of reinterpreting their bytes.
  EXPECT_EQ(Arrays::extractFloats(*Arrays::makeInt32({1, -2}, {2})), (std::vector<float>{1.0F, -2.0F}));
  EXPECT_EQ(Arrays::shape(*Arrays::makeFloat32({1, 2, 3, 4, 5, 6}, {1, 2, 3})), (std::vector<std::int64_t>{1, 2, 3}));
  // The number of values must equal the product of the shape, here 2 against 3.
  EXPECT_THROW(Arrays::makeFloat32({1, 2}, {3}), std::invalid_argument);
  // Strided storage is read in the shape's row-major order, not the storage's.
  std::vector<float> storage{1, 3, 2, 4};
  // Strides {1, 2} lay the matrix out by columns: element (0, 1) is at offset 2 and element (1, 0)
  // at offset 1, so the rows read {1, 2} and {3, 4}.
  const auto transposed = MLMultiArray::wrap(storage.data(), {2, 2}, MLMultiArrayDataType::float32, {1, 2});
  EXPECT_EQ(Arrays::extractFloats(*transposed), (std::vector<float>{1, 2, 3, 4}));
}

}  // namespace
}  // namespace vocastrand::tts::styletts2
