// The CTC inference's arithmetic against numpy (log-softmax, temperature, blank bias, the overlap
// blend), and its window plan, trimming and merging on plain rows.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>

#include "platform/ml/MLMultiArray.hpp"
#include "speech/asr/ASRError.hpp"
#include "speech/asr/ctc/CtcKeywordSpotter.hpp"
#include "speech/asr/ctc/CtcLogProbInference.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/ProjectPaths.hpp"
#include "tests/support/Thrown.hpp"

namespace {

using namespace vocastrand::asr::ctc;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
namespace P = CtcLogProbs;
constexpr float inf = std::numeric_limits<float>::infinity();

// JSON has no infinity, so a null from the peer is read as minus infinity. The tolerance is
// absolute up to magnitude 1 and relative beyond it: an expected -30 may differ by 6e-4. A failed
// ASSERT leaves this helper but not the test that called it.
void expectRowsNear(const LogProbRows& ours, const nlohmann::json& peer, const std::string& what) {
  ASSERT_EQ(ours.size(), peer.size()) << what;
  for (std::size_t r = 0; r < ours.size(); ++r) {
    ASSERT_EQ(ours[r].size(), peer[r].size()) << what << " row " << r;
    for (std::size_t i = 0; i < ours[r].size(); ++i) {
      const double expected = peer[r][i].is_null() ? -inf : peer[r][i].get<double>();
      // Infinities are compared for equality, because the difference EXPECT_NEAR takes between two
      // equal infinities is NaN and would fail.
      if (std::isinf(expected)) {
        EXPECT_EQ(ours[r][i], static_cast<float>(expected)) << what << " row " << r << " entry " << i;
      } else {
        EXPECT_NEAR(ours[r][i], expected, 2e-5 * std::max(1.0, std::abs(expected))) << what << " row " << r << " entry " << i;
      }
    }
  }
}

// Runs the Python peer once, with the request on its standard input and the reply on its standard
// output. Minus infinity in the request is dumped as null. A failed exit is recorded with the
// peer's error text, but parsing still goes ahead and throws if the output is not JSON.
nlohmann::json askNumpy(const nlohmann::json& request) {
  testsupport::ProcessOptions process;
  process.standardInput = request.dump();
  const auto result = testsupport::runProcess(
      {"/usr/bin/python3", (testsupport::sourceDir() / "tests/speech/asr/ctc/ctc-logprob-peer.py").string()}, process);
  EXPECT_EQ(result.exitStatus, 0) << result.standardError;
  return nlohmann::json::parse(result.standardOutput);
}

TEST(CtcLogProbsTest, LogSoftmaxTemperatureBlankBiasAndBlendAgreeWithNumpy) {
  std::mt19937 random(13);
  std::uniform_real_distribution<float> logit(-30.0F, 30.0F);
  LogProbRows raw(12);
  for (std::size_t r = 0; r < raw.size(); ++r) {
    // Rows have different lengths, from 5 entries to 16, and row 3 is empty, so nothing may assume
    // a rectangular matrix.
    raw[r].resize(r == 3 ? 0 : 5 + r);
    for (auto& v : raw[r]) v = logit(random);
  }
  // The pairs cover an entry that is minus infinity on both sides, one that is so on one side, and
  // rows where the second is one entry longer.
  const LogProbRows blendA{{std::log(0.2F), -inf, -1.0F, 0.0F}, {-3.0F, -50.0F}};
  const LogProbRows blendB{{std::log(0.6F), -inf, -inf, -0.5F, -9.0F}, {-2.0F, -1.0F, -7.0F}};
  // Blank ids 99 and -1 lie outside each row, so a bias is requested with no entry to take it.
  for (const auto& [temperature, blank, bias] : std::vector<std::tuple<float, std::int64_t, float>>{
           {1.0F, 4, 0.0F}, {2.0F, 4, 0.0F}, {0.5F, 0, 1.5F}, {1.0F, 99, 1.5F}, {1.0F, -1, 2.0F}}) {
    SCOPED_TRACE(testing::Message() << "temperature " << temperature << " blank " << blank << " bias " << bias);
    nlohmann::json pairs = nlohmann::json::array();
    for (std::size_t i = 0; i < blendA.size(); ++i) pairs.push_back({blendA[i], blendB[i]});
    const auto peer = askNumpy({{"rows", raw}, {"temperature", temperature}, {"blankId", blank}, {"blankBias", bias},
                                {"pairs", pairs}});
    expectRowsNear(CtcKeywordSpotter::applyLogSoftmax(raw, blank, temperature, bias), peer["rows"], "log-softmax");
    LogProbRows blends;
    for (std::size_t i = 0; i < blendA.size(); ++i) blends.push_back(P::blendRows(blendA[i], blendB[i]));
    expectRowsNear(blends, peer["blends"], "blend");
  }
  // The blend averages probabilities, not logarithms: (0.2 + 0.6) / 2 = 0.4.
  EXPECT_NEAR(P::blendRows({std::log(0.2F)}, {std::log(0.6F)})[0], std::log(0.4F), 1e-6);
  // Rows that already are log-probabilities stay as they are at temperature 1.
  const auto once = P::applyLogSoftmax(raw, 0, 1.0F, 0.0F);
  expectRowsNear(P::applyLogSoftmax(once, 0, 1.0F, 0.0F), nlohmann::json(once), "twice");
}

TEST(CtcLogProbsTest, HeadOutputsOfBothLayoutsBecomeTheSameRows) {
  const std::int64_t frames = 3, tokens = 4;
  auto timeMajor = MLMultiArray::make({1, frames, tokens}, MLMultiArrayDataType::float32);
  // Token-major puts frame t of token v at v * 3 + t, time-major at t * 4 + v: for t = 1, v = 2
  // that is 7 against 6. The values are whole numbers from -6 to 2, which half precision holds
  // exactly, so the rows can be compared for equality.
  auto tokenMajor = MLMultiArray::make({1, tokens, 1, frames}, MLMultiArrayDataType::float16);
  LogProbRows raw(frames, std::vector<float>(tokens));
  for (std::int64_t t = 0; t < frames; ++t) {
    for (std::int64_t v = 0; v < tokens; ++v) {
      raw[t][v] = static_cast<float>(t - 2 * v);
      timeMajor->setValue(t * tokens + v, raw[t][v]);
      tokenMajor->setValue(v * frames + t, raw[t][v]);
    }
  }
  const auto expected = P::applyLogSoftmax(raw, 3, 1.0F, 0.5F);
  EXPECT_EQ(P::makeLogProbs(*timeMajor, 3, 1.0F, 0.5F), expected);
  EXPECT_EQ(P::makeLogProbs(*tokenMajor, 3, 1.0F, 0.5F), expected);
  EXPECT_TRUE(P::makeLogProbs(*MLMultiArray::make({1, 0, 4}, MLMultiArrayDataType::float32), 3, 1, 0).empty());
  // Rank 2 fits neither layout and must throw, with the shape in the message.
  const auto error = testsupport::thrownBy<vocastrand::asr::ASRError>(
      [] { P::makeLogProbs(*MLMultiArray::make({1, 2}, MLMultiArrayDataType::float32), 0, 1, 0); });
  ASSERT_TRUE(error);
  EXPECT_STREQ(error->what(), "ASR processing failed: Unexpected CTC output rank: [1, 2]");
}

TEST(CtcLogProbsTest, WindowsTrimmingAndMerging) {
  using Windows = std::vector<std::pair<std::int64_t, std::int64_t>>;
  EXPECT_EQ(P::planWindows(0), Windows{});
  EXPECT_EQ(P::planWindows(240000), (Windows{{0, 240000}}));
  // A window holds 240000 samples and the next starts 208000 later, so neighbours share 32000. One
  // sample too many already opens a second window, which is cut at the end of the audio.
  EXPECT_EQ(P::planWindows(240001), (Windows{{0, 240000}, {208000, 240001}}));
  EXPECT_EQ(P::planWindows(300000), (Windows{{0, 240000}, {208000, 300000}}));
  EXPECT_EQ(P::planWindows(500000), (Windows{{0, 240000}, {208000, 448000}, {416000, 500000}}));

  // A full window gives 188 rows, about 1276.6 samples each; 16000 samples reach into the 13th.
  // Zero samples still keep one row.
  const LogProbRows full(188, std::vector<float>{0.0F});
  EXPECT_EQ(P::trimLogProbs(full, 16000).size(), 13u);  // ⌈16000 ÷ (240000 ÷ 188)⌉
  EXPECT_EQ(P::trimLogProbs(full, 240000).size(), 188u);
  EXPECT_EQ(P::trimLogProbs(full, 0).size(), 1u);
  EXPECT_TRUE(P::trimLogProbs({}, 100).empty());

  const LogProbRows first{{-1.0F}, {std::log(0.2F)}, {std::log(0.2F)}};
  const LogProbRows second{{std::log(0.6F)}, {std::log(0.6F)}, {-3.0F}};
  // The empty window is skipped and the overlap applies between its neighbours: 3 + 3 - 2 = 4
  // rows, the middle two blended. An overlap of 10 is cut to 3, which blends all the rows into 3.
  const auto merged = P::mergeWindows({first, {}, second}, 2);
  ASSERT_EQ(merged.size(), 4u);
  EXPECT_EQ(merged[0][0], -1.0F);
  EXPECT_NEAR(merged[1][0], std::log(0.4F), 1e-6);
  EXPECT_NEAR(merged[2][0], std::log(0.4F), 1e-6);
  EXPECT_EQ(merged[3][0], -3.0F);
  EXPECT_EQ(P::mergeWindows({first, second}, 10).size(), 3u);  // the overlap never exceeds the rows
}

}  // namespace
