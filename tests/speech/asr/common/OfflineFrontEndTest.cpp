// What the offline recognizers share without running a model: the bucket rule, the checked output
// contracts with lower bounds and alternative element types, strided and half-precision reading of
// output matrices, and the bundle's vocabulary file.
#include "speech/asr/common/OfflineFrontEnd.hpp"

#include <gtest/gtest.h>

#include "speech/asr/ASRError.hpp"
#include "speech/asr/common/ModelOutputs.hpp"
#include "speech/asr/common/OfflineBundle.hpp"
#include "speech/asr/paraformer/ParaformerConfig.hpp"
#include "speech/asr/sensevoice/SenseVoiceConfig.hpp"
#include "tests/support/TempDir.hpp"
#include "tests/support/Thrown.hpp"

namespace {

using namespace vocastrand::asr;
using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLFeatureValue;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using testsupport::thrownBy;

// Checks the helpers the offline recognizers share, using small hand-built arrays and temporary
// files, with no model loaded. Each test builds its own input, so the tests can run in any order.
// The arrays hold values whose position can be told from the number, so a misread stride or a
// shifted row shows up as a wrong value and not only as a wrong shape. Where a refusal is
// expected, the thrown error is captured so that its kind and its whole message can be compared.
TEST(OfflineFrontEnd, BucketsAreTheFirstNotSmallerThanTheFramesAndStopAt1800) {
  // The pairs sit on both sides of each step: 128 frames keep bucket 128 and 129 move to 256. Zero
  // and negative counts get the smallest bucket, and counts above 1800 are held at 1800, so the
  // result can be smaller than the frame count.
  const std::vector<std::pair<std::int64_t, std::int64_t>> cases = {
      {-5, 128}, {0, 128}, {128, 128}, {129, 256}, {200, 256}, {300, 512}, {512, 512},
      {513, 1024}, {1000, 1024}, {1025, 1800}, {1800, 1800}, {5000, 1800}};
  // Both recognizers must give the same bucket for a frame count, so a change to one table without
  // the other fails here.
  for (const auto& [frames, bucket] : cases) {
    EXPECT_EQ(paraformer::ParaformerConfig::pickEncoderBucket(frames), bucket) << frames;
    EXPECT_EQ(sensevoice::SenseVoiceConfig::pickBucket(frames), bucket) << frames;
  }
}

TEST(OfflineFrontEnd, PrecisionsReadTheirExactRawValuesOnly) {
  EXPECT_EQ(paraformer::paraformerPrecision("int8"), paraformer::ParaformerPrecision::int8);
  EXPECT_EQ(paraformer::paraformerPrecision("fp16"), paraformer::ParaformerPrecision::fp16);
  EXPECT_EQ(sensevoice::senseVoiceEncoderPrecision("fp32"), sensevoice::SenseVoiceEncoderPrecision::fp32);
  // Near misses must give an empty result: another case, a leading space, an unknown width and no
  // text. Nothing is trimmed or folded before the comparison.
  for (const char* other : {"FP32", "INT8", "fp8", "", " fp16"}) {
    EXPECT_FALSE(paraformer::paraformerPrecision(other)) << other;
    EXPECT_FALSE(sensevoice::senseVoiceEncoderPrecision(other)) << other;
  }
  EXPECT_EQ(sensevoice::encoderBaseName(sensevoice::SenseVoiceEncoderPrecision::int8), "SenseVoiceSmall_int8");
  EXPECT_EQ(sensevoice::encoderComputeUnits(sensevoice::SenseVoiceEncoderPrecision::fp32),
            platform::ml::MLComputeUnits::all);
}

TEST(OfflineFrontEnd, ContractsCheckLowerBoundsAndAlternativeElementTypesNamingTheOutput) {
  MLDictionaryFeatureProvider output;
  output.set("rows", MLFeatureValue(MLMultiArray::make({1, 6, 512}, MLMultiArrayDataType::float16)));
  output.set("short", MLFeatureValue(MLMultiArray::make({1, 4, 512}, MLMultiArrayDataType::float32)));
  output.set("narrow", MLFeatureValue(MLMultiArray::make({1, 6, 256}, MLMultiArrayDataType::float32)));
  output.set("doubles", MLFeatureValue(MLMultiArray::make({1, 6, 512}, MLMultiArrayDataType::float64)));
  output.set("flat", MLFeatureValue(MLMultiArray::make({6, 512}, MLMultiArrayDataType::float32)));
  // Axis 1 takes any extent from 5 up, while axes 0 and 2 must match exactly. The description
  // lists the element types in the order they were added.
  const OutputContract contract = OutputContract(MLMultiArrayDataType::float32, {1, OutputContract::anyExtent, 512}, 0)
                                      .orElementType(MLMultiArrayDataType::float16)
                                      .withMinimumExtent(1, 5);
  EXPECT_EQ(describeContract(contract), "float32 or float16 [1, >=5, 512]");
  EXPECT_TRUE(checkedOutput(output, "rows", contract));
  // An output that does not exist gives null and no exception, so the caller has to tell a missing
  // output from a refused one.
  EXPECT_EQ(checkedOutput(output, "absent", contract), nullptr);
  // Each array breaks one rule: 4 rows where 5 are needed, 256 columns in place of 512, a third
  // element type, and two axes in place of three.
  const std::vector<std::pair<const char*, const char*>> refused = {
      {"short", "float32 [1, 4, 512]"},
      {"narrow", "float32 [1, 6, 256]"},
      {"doubles", "double [1, 6, 512]"},
      {"flat", "float32 [6, 512]"}};
  for (const auto& [name, seen] : refused) {
    const auto error = thrownBy<ASRError>([&] { checkedOutput(output, name, contract); });
    ASSERT_TRUE(error) << name;
    EXPECT_EQ(error->kind(), ASRErrorKind::processingFailed);
    // The whole text is compared because it must name the output, what was seen and what was
    // expected. A float64 array is described as "double".
    EXPECT_EQ(std::string(error->what()), std::string("ASR processing failed: Model output \"") + name + "\" is " +
                                              seen + ", expected float32 or float16 [1, >=5, 512]");
  }
  // Scores: at least the rows read and one token.
  output.set("empty", MLFeatureValue(MLMultiArray::make({1, 3, 0}, MLMultiArrayDataType::float32)));
  // Three rows satisfy the minimum of 2, so it is the token extent of 0 that gets this array
  // refused.
  EXPECT_THROW(checkedOutput(output, "empty", OfflineFrontEnd::scoresContract(2)), ASRError);
  // Six rows meet a minimum of exactly 6 and fail one of 7. The array is float16, so the scores
  // contract takes that type too.
  EXPECT_TRUE(checkedOutput(output, "rows", OfflineFrontEnd::scoresContract(6)));
  EXPECT_THROW(checkedOutput(output, "rows", OfflineFrontEnd::scoresContract(7)), ASRError);
}

TEST(OfflineFrontEnd, MatricesAreReadThroughStridesAndWidenedFromHalves) {
  // A [1, 3, 2] view of transposed storage: element [0, r, c] lies at c * 3 + r.
  std::vector<float> storage = {0, 1, 2, 10, 11, 12};
  // The strides {6, 1, 3} step 1 per row and 3 per column. Row 1 therefore reads storage[1] and
  // storage[4], which are 1 and 11.
  const auto transposed = MLMultiArray::wrap(storage.data(), {1, 3, 2}, MLMultiArrayDataType::float32, {6, 1, 3});
  // The filler of -1 occurs nowhere in the storage, so a cell the copy leaves out would show.
  std::vector<float> rows(6, -1);
  OfflineFrontEnd::copyMatrix(*transposed, 3, 2, rows.data());
  EXPECT_EQ(rows, (std::vector<float>{0, 10, 1, 11, 2, 12}));
  // The last stride is 3 and not 1, so neighbouring columns are apart in memory and a new dense
  // array has to be made.
  const auto dense = OfflineFrontEnd::withContiguousRows(transposed);
  EXPECT_NE(dense, transposed);
  EXPECT_EQ(dense->strides().back(), 1);
  // Index 3 is row 1, column 1 in the dense order 0, 10, 1, 11, 2, 12.
  EXPECT_EQ(dense->value(3), 11.0);

  const auto halves = MLMultiArray::make({1, 2, 3}, MLMultiArrayDataType::float16);
  // The values run from -1 to 1.5 in halves. Half precision holds them exactly, so the widened
  // floats can be compared for equality.
  for (std::int64_t i = 0; i < 6; ++i) halves->setValue(i, 0.5 * static_cast<double>(i) - 1.0);
  std::vector<float> widened(4);
  // Two of the three columns are asked for, so each row's last value is left out: indices 0, 1, 3
  // and 4 are copied, and 0.0 and 1.5 are not.
  OfflineFrontEnd::copyMatrix(*halves, 2, 2, widened.data());
  EXPECT_EQ(widened, (std::vector<float>{-1.0F, -0.5F, 0.5F, 1.0F}));
  // Rows that are already contiguous come back as the same array, without a copy.
  EXPECT_EQ(OfflineFrontEnd::withContiguousRows(halves), halves);

  const auto alphas = MLMultiArray::make({1, 4}, MLMultiArrayDataType::float64);
  for (std::int64_t i = 0; i < 4; ++i) alphas->setValue(i, 0.25 * static_cast<double>(i));
  // Only the first 3 of the 4 values are taken, narrowed from double to float. Quarters survive
  // that exactly.
  EXPECT_EQ(OfflineFrontEnd::leadingValues(*alphas, 3), (std::vector<float>{0.0F, 0.25F, 0.5F}));

  // The speech input: T frames of the features, zeros to the bucket.
  const auto features = MLMultiArray::make({1, 3, 560}, MLMultiArrayDataType::float32);
  // Counting from 1 keeps every feature nonzero, so a zero in the speech input can only be
  // padding.
  for (std::int64_t i = 0; i < 3 * 560; ++i) features->setValue(i, 1.0 + static_cast<double>(i));
  const auto speech = OfflineFrontEnd::speechInput(*features, 2, 128);
  EXPECT_EQ(speech->shape(), (std::vector<std::int64_t>{1, 128, 560}));
  // Two of the three frames are used. The last copied value has index 1119 and holds 1120; the
  // next index would hold 1121 if the third frame had leaked in.
  EXPECT_EQ(speech->value(2 * 560 - 1), 2.0 * 560);
  EXPECT_EQ(speech->value(2 * 560), 0.0);
}

TEST(OfflineFrontEnd, ScratchArraysAreReusedOnlyWhenNothingElseHoldsThem) {
  OfflineFrontEnd::ScratchArrays scratch;
  const auto held = scratch.floats("speech", {1, 4});
  auto other = scratch.floats("speech", {1, 4});
  EXPECT_NE(held, other);  // the first is still held here
  // A raw pointer keeps the address without holding the array, so after the reset the scratch can
  // hand it out again.
  const MLMultiArray* kept = other.get();
  other.reset();
  EXPECT_EQ(scratch.floats("speech", {1, 4}).get(), kept);
  EXPECT_EQ(scratch.floats("enc", {1, 4})->shape(), (std::vector<std::int64_t>{1, 4}));
  const auto wider = scratch.floats("speech", {1, 5});
  EXPECT_EQ(wider->shape(), (std::vector<std::int64_t>{1, 5}));
  // Padded rows from scratch are written whole: the old contents never show through.
  const float rows[2] = {7, 8};
  // One row of two values is padded to two rows, which makes elements 2 and 3 the padding.
  auto padded = OfflineFrontEnd::paddedRows(rows, 1, 2, 2, &scratch, "padded");
  const MLMultiArray* storage = padded.get();
  // This dirties a padding element, so the zero expected at the end proves that the padding is
  // written again on reuse.
  padded->data<float>()[3] = 99;
  // The array must be let go before the next call, or the scratch would have to supply another one
  // and the storage comparison would fail.
  padded.reset();
  const auto again = OfflineFrontEnd::paddedRows(rows, 1, 2, 2, &scratch, "padded");
  EXPECT_EQ(again.get(), storage);
  EXPECT_EQ(again->value(1), 8.0);
  EXPECT_EQ(again->value(3), 0.0);
}

TEST(OfflineBundle, VocabularyIsAnArrayOrAnObjectOfDecimalIds) {
  testsupport::TempDir dir;
  struct Case {
    const char* name;
    const char* json;
    OfflineVocabulary expected;  // or
    bool fails;
  };
  // In an array the position is the id. In an object the key is parsed as a decimal id, so "+4"
  // becomes 4, and a key that is no number is skipped without failing the load.
  const std::vector<Case> cases = {
      {"array of four", R"(["a", "b", "\u2581c", "d"])", {{0, "a"}, {1, "b"}, {2, "\u2581c"}, {3, "d"}}, false},
      {"object", R"({"3": "x3", "x": "skipped", "+4": "x4"})", {{3, "x3"}, {4, "x4"}}, false},
      {"array of numbers", "[1, 2]", {}, true},
      {"bare string", R"("piece")", {}, true},
      {"object of numbers", R"({"1": 2})", {}, true},
      {"not json", "{oops", {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case overwrites the same file in the shared directory.
    dir.write("vocab.json", c.json);
    if (!c.fails) {
      EXPECT_EQ(loadOfflineVocabulary(dir.path()), c.expected);
      continue;
    }
    const auto error = thrownBy<ASRError>([&] { loadOfflineVocabulary(dir.path()); });
    ASSERT_TRUE(error);
    // Text that is not JSON gives the same message as JSON of the wrong shape.
    EXPECT_EQ(std::string(error->what()), "ASR processing failed: Failed to parse vocab.json (expected array or dict)");
  }
  testsupport::TempDir empty;
  // A missing vocabulary file surfaces as a filesystem error and not as an ASRError, so callers
  // that catch only the latter will not see it.
  EXPECT_THROW(loadOfflineVocabulary(empty.path()), std::filesystem::filesystem_error);
}

}  // namespace
