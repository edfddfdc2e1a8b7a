// The PLDA transform over forged rho models: the projection in input order, batches of at most 32,
// length checks before any prediction, rho outputs that are missing, short or of another type,
// cancellation and the cosine score.
#include "speech/diarization/PLDATransform.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/core/DomainError.hpp"
#include "platform/ml/MLError.hpp"
#include "speech/diarization/OfflineDiarizationError.hpp"
#include "tests/speech/diarization/OfflineTestSupport.hpp"
#include "tests/support/ModelForge.hpp"
#include "tests/support/RecordingLog.hpp"
#include "tests/support/Thrown.hpp"

namespace {

using namespace vocastrand::diarization;
using platform::ml::MLModel;
using platform::ml::MLMultiArrayDataType;
using testsupport::thrownBy;

// Sends synthetic 256-value embeddings through the transform and compares the 128-value rho rows,
// or the error, with what each forged model must cause. The rows made here are sine waves whose
// phase depends on the row number, so a row that ends up in the wrong place shows in the result.
// One model projects with a known matrix, one reports its batch size, and one rejects the input
// altogether, which makes any early prediction visible. The cosine score is checked separately on
// hand-made vectors.
std::vector<std::vector<float>> embeddings(std::size_t count) {
  std::vector<std::vector<float>> rows(count, std::vector<float>(256));
  for (std::size_t r = 0; r < count; ++r) {
    for (std::size_t i = 0; i < 256; ++i) rows[r][i] = static_cast<float>(std::sin(0.37 * (r + 1) + 0.11 * i));
  }
  return rows;
}

// A rho model whose first value of every row is the number of embeddings in its prediction.
std::shared_ptr<MLModel> batchCountingModel() {
  // The folder is declared before the model, so at exit the model is destroyed first and its files
  // are removed after it.
  static testsupport::TempDir dir("plda-batch-model");
  // The count fills the first column and 127 zeros follow, which gives the 128 values a row needs.
  // The input shape is declared for 1 to 32 rows, the batch limit under test.
  static const auto model = MLModel::load(testsupport::ModelForge(R"(
def forward(self, embeddings: Tensor) -> Dict[str, Tensor]:
    n = embeddings.shape[0]
    return {"rho": torch.cat([torch.full([n, 1], float(n)), torch.zeros([n, 127])], dim=1)}
)")
                                              .rangedInput("embeddings", MLMultiArrayDataType::float32, {1, 256},
                                                           {{1, 32}, {256, 256}})
                                              .output("rho", MLMultiArrayDataType::float32, {1, 128})
                                              .write(dir / "Counting.mlmodelc"));
  return model;
}

TEST(OfflinePLDATransformTest, RhoIsTheModelProjectionInInputOrder) {
  const PLDATransform transform(offlinetest::forgedModel("PldaRho.mlmodelc"), std::vector<double>(128, 1.0));
  const auto input = embeddings(33);
  const auto rho = transform.transform(input);
  ASSERT_EQ(rho.size(), 33u);
  const auto& matrix = testsupport::pldaRhoMatrix();
  // Rows 0 and 31 are the ends of the first batch and row 32 is the only row of the second, so a
  // mistake in order or offset at the batch border would show here.
  for (std::size_t r : {0u, 31u, 32u}) {
    ASSERT_EQ(rho[r].size(), 128u);
    for (std::size_t j = 0; j < 128; ++j) {
      double expected = 0;
      // The matrix is stored by rows, one for each of the 256 inputs, so input i and output j meet
      // at i * 128 + j. The sum is taken in double, and the tolerance allows for the model's
      // float32 arithmetic.
      for (std::size_t i = 0; i < 256; ++i) expected += static_cast<double>(input[r][i]) * matrix[i * 128 + j];
      EXPECT_NEAR(rho[r][j], expected, 1e-4) << r << "," << j;
    }
  }
  // Exact equality is fair because row 32 was also alone in its batch, so both calls give the
  // model the same one-row input.
  EXPECT_EQ(transform.transform(std::span<const float>(input[32])), rho[32]);
  EXPECT_EQ(transform.phiParameters(), std::vector<double>(128, 1.0));
}

TEST(OfflinePLDATransformTest, EmbeddingsGoInBatchesOfAtMost32) {
  const PLDATransform transform(batchCountingModel(), {2.5});
  for (const auto& [count, sizes] : std::vector<std::pair<std::size_t, std::vector<double>>>{
           {33, {32, 1}}, {64, {32, 32}}, {5, {5}}}) {
    SCOPED_TRACE(count);
    const auto rho = transform.transform(embeddings(count));
    ASSERT_EQ(rho.size(), count);
    std::vector<double> batches;
    // The first value of a row is its batch size, so adding it to r jumps to the next batch. For
    // 33 embeddings r goes 0, 32, 33 and the list becomes 32, 1. A zero in that column would keep
    // the loop from ending, but the model writes at least 1.
    for (std::size_t r = 0; r < rho.size(); r += static_cast<std::size_t>(rho[r][0])) batches.push_back(rho[r][0]);
    EXPECT_EQ(batches, sizes);
  }
  EXPECT_EQ(transform.phiParameters(), std::vector<double>{2.5});  // kept as given, whatever its length
}

TEST(OfflinePLDATransformTest, WrongLengthsFailBeforeAnyPredictionAndNothingRunsForNoEmbeddings) {
  testsupport::RecordingLog log;
  // The FBANK model takes no "embeddings": any prediction with it fails.
  const PLDATransform unusable(offlinetest::forgedModel("FBank.mlmodelc"), {});
  EXPECT_TRUE(unusable.transform(std::vector<std::vector<float>>{}).empty());
  auto input = embeddings(40);
  // Row 35 would fall into the second batch. If lengths were checked batch by batch, the first 32
  // rows would reach the unusable model and its error would come up instead.
  input[35].pop_back();
  auto many = thrownBy<OfflineDiarizationError>([&] { unusable.transform(input); });
  ASSERT_TRUE(many);
  EXPECT_EQ(std::string(many->what()), "Invalid configuration: Expected 256-dim embeddings, got 255");
  auto one = thrownBy<OfflineDiarizationError>([&] { unusable.transform(std::span<const float>(input[35])); });
  ASSERT_TRUE(one);
  EXPECT_EQ(std::string(one->what()), "Invalid configuration: Expected 256-dim embedding, got 255");
  // This has to stand before the next call, which does log. An empty log shows that not even the
  // warm-up was tried for empty or badly sized input.
  EXPECT_TRUE(log.messages("OfflinePLDA").empty());

  // A failing warm-up is logged and the transform goes on, to the model's own error.
  EXPECT_THROW(unusable.transform(embeddings(1)), platform::ml::MLModelError);
  EXPECT_TRUE(log.mentions("OfflinePLDA", "PLDA warmup skipped due to error: "));
}

TEST(OfflinePLDATransformTest, RhoOutputsThatCannotBeReadFailClearly) {
  struct Case {
    const char* name;
    testsupport::PldaRhoForgeOptions options;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"no rho", {128, MLMultiArrayDataType::float32, "projection"}, "PldaRho model did not produce rho output"},
      {"64 values a row", {64, MLMultiArrayDataType::float32, "rho"},
       "PldaRho rho output [3, 64] of float32 does not hold 3 × 128 float32 values"},
      {"half precision", {128, MLMultiArrayDataType::float16, "rho"},
       "PldaRho rho output [3, 128] of float16 does not hold 3 × 128 float32 values"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case forges its model in a fresh folder, so the same file name never meets an older
    // model. The folder is declared before the transform and therefore outlives it.
    testsupport::TempDir dir;
    const PLDATransform transform(MLModel::load(testsupport::writeOfflinePldaRhoModel(dir / "PldaRho.mlmodelc", c.options)),
                                  {});
    auto error = thrownBy<OfflineDiarizationError>([&] { transform.transform(embeddings(3)); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), OfflineDiarizationErrorKind::processingFailed);
    // message() is the bare text, without the prefix for the kind of error that what() puts in
    // front.
    EXPECT_EQ(error->message(), c.message);
  }
}

TEST(OfflinePLDATransformTest, CancellationIsCheckedBeforeEachBatch) {
  const PLDATransform transform(batchCountingModel(), {});
  std::stop_source stop;
  stop.request_stop();
  // The embeddings and the model are both usable, so the stop requested before the call is the
  // only reason to throw.
  EXPECT_THROW(transform.transform(embeddings(2), stop.get_token()), platform::CancellationError);
}

TEST(OfflinePLDATransformTest, ScoreIsTheCosineOfTwoRhoVectors) {
  std::vector<double> a(128), b(128);
  for (std::size_t i = 0; i < 128; ++i) {
    a[i] = std::cos(0.3 * static_cast<double>(i));
    // Twice the length and the opposite sign: the score ignores the length and keeps the sign,
    // hence -1 and not -2.
    b[i] = -2.0 * a[i];
  }
  EXPECT_NEAR(PLDATransform::score(a, a), 1.0, 1e-12);
  EXPECT_NEAR(PLDATransform::score(a, b), -1.0, 1e-12);
  const std::vector<double> shortA(a.begin(), a.end() - 1);
  // Two equal vectors of 127 values still score 0, so matching lengths are not enough: a vector
  // must have the full 128 values.
  EXPECT_EQ(PLDATransform::score(shortA, shortA), 0.0);
  EXPECT_EQ(PLDATransform::score(a, shortA), 0.0);
  // An all-zero vector has no length to divide by, and the result is a plain 0 rather than NaN.
  EXPECT_EQ(PLDATransform::score(std::vector<double>(128, 0.0), a), 0.0);
  std::vector<double> c(128, 0.0), d(128, 0.0);
  c[0] = 1;
  d[0] = 1;
  d[1] = 1;
  // The dot product is 1 and the lengths are 1 and √2, so the score is 1 / √2, about 0.707.
  EXPECT_NEAR(PLDATransform::score(c, d), 1.0 / std::sqrt(2.0), 1e-12);
}

}  // namespace
