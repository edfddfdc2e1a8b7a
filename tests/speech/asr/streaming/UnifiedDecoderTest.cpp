// Greedy decoding of Parakeet Unified encoder frames on forged prediction networks and joint
// decisions: absolute emission frames, the carried state, the symbol limit per frame, a missing
// probability, failures that leave the state alone, and encoder outputs laid out with other strides.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <vector>

#include "platform/ml/MLModel.hpp"
#include "speech/asr/ASRError.hpp"
#include "speech/asr/streaming/unified/UnifiedRnntDecoder.hpp"
#include "tests/support/ModelForge.hpp"
#include "tests/support/TempDir.hpp"
#include "tests/support/UnifiedForge.hpp"

namespace {

using namespace vocastrand::asr::streaming;
using platform::ml::MLModel;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using vocastrand::asr::ASRError;
using Emission = UnifiedRnntDecoder::Emission;
namespace fs = std::filesystem;

constexpr std::int64_t blank = 1024;

class UnifiedDecoderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_.emplace("unified-decoder");
    testsupport::writeUnifiedDecoder(*dir_ / "decoder.mlmodelc");
    testsupport::writeUnifiedJoint(*dir_ / "joint.mlmodelc");
    testsupport::UnifiedForgeOptions silent;
    silent.withTokenProb = false;
    testsupport::writeUnifiedJoint(*dir_ / "joint-without-prob.mlmodelc", silent);
  }
  static void TearDownTestSuite() { dir_.reset(); }

  static UnifiedRnntDecoder decoder(std::int64_t maxSymbols = 10, const std::string& joint = "joint.mlmodelc") {
    return UnifiedRnntDecoder(MLModel::load(*dir_ / "decoder.mlmodelc"), MLModel::load(*dir_ / joint),
                              UnifiedConfig(70, 13, 13, 16000, 1280, 128, 2, 640, blank, maxSymbols, true));
  }
  // "encoder" [1, 4, T] with channel 0 = the frame's code, dense or transposed in storage.
  static std::shared_ptr<MLMultiArray> encoded(const std::vector<int>& codes, bool transposed = false) {
    const auto frames = static_cast<std::int64_t>(codes.size());
    auto array = transposed ? MLMultiArray::make({1, 4, frames}, MLMultiArrayDataType::float32, {4 * frames, 1, 4})
                            : MLMultiArray::make({1, 4, frames}, MLMultiArrayDataType::float32);
    for (std::int64_t t = 0; t < frames; ++t) {
      array->setValue(std::vector<std::int64_t>{0, 0, t}, codes[static_cast<std::size_t>(t)]);
      array->setValue(std::vector<std::int64_t>{0, 1, t}, 100 + t);
    }
    return array;
  }
  static void expectState(const UnifiedRnntDecoder& decoder, float h, float c, std::int32_t last) {
    EXPECT_EQ(decoder.hState().shape(), (std::vector<std::int64_t>{2, 1, 640}));
    EXPECT_EQ(decoder.hState().value(0), h);
    EXPECT_EQ(decoder.hState().value(1279), h);
    EXPECT_EQ(decoder.cState().value(0), c);
    EXPECT_EQ(decoder.lastToken(), last);
  }

  static std::optional<testsupport::TempDir> dir_;
};

std::optional<testsupport::TempDir> UnifiedDecoderTest::dir_;

TEST_F(UnifiedDecoderTest, EmissionsCarryAbsoluteFramesAndTheStateCarriesOn) {
  // Frames 13 ... 25 of the window hold codes 1 2 3 4 5 1 2 ...; earlier frames are ignored.
  std::vector<int> codes(26, 3);
  for (int t = 13; t < 26; ++t) codes[static_cast<std::size_t>(t)] = 1 + (t - 13) % 5;
  for (const bool transposed : {false, true}) {
    SCOPED_TRACE(transposed);
    auto unified = decoder();
    const auto emissions = unified.decode(*encoded(codes, transposed), 13, 26, 8);
    ASSERT_EQ(emissions.size(), 13U);
    for (std::size_t k = 0; k < emissions.size(); ++k) {
      const int code = 1 + static_cast<int>(k) % 5;
      EXPECT_EQ(emissions[k], (Emission{code, 21 + static_cast<std::int64_t>(k), 1.0F / (1.0F + code)})) << k;
    }
    // h counts the emitted tokens; c is the token fed before the last one; the last token is kept.
    expectState(unified, 13, 2, 3);
    // The next call goes on from that state: the same token again is blank (echo), a new one emits.
    EXPECT_TRUE(unified.decode(*encoded({3, 0}), 0, 2, 26).empty());
    EXPECT_EQ(unified.decode(*encoded({4}), 0, 1, 28), (std::vector<Emission>{{4, 28, 0.2F}}));
    expectState(unified, 14, 3, 4);
  }
}

TEST_F(UnifiedDecoderTest, EmptyRangesAndBlankFramesLeaveTheStateAlone) {
  auto unified = decoder();
  EXPECT_TRUE(unified.decode(*encoded({1, 2}), 1, 1, 0).empty());
  expectState(unified, 0, 0, blank);
  EXPECT_TRUE(unified.decode(*encoded({0, 0, 0}), 0, 3, 0).empty());
  expectState(unified, 0, 0, blank);
  // A range past the encoder output is refused.
  EXPECT_THROW(unified.decode(*encoded({1}), 0, 2, 0), ASRError);
}

TEST_F(UnifiedDecoderTest, TheSymbolLimitEndsAFrame) {
  // The ten-token code goes round its ten tokens forever: only the limit stops it.
  struct Row {
    std::int64_t limit;
    std::vector<std::int64_t> tokens;
  };
  for (const Row& row : std::vector<Row>{{10, {10, 11, 12, 13, 14, 15, 16, 17, 18, 19}},
                                         {11, {10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 10}},
                                         {0, {}}}) {
    SCOPED_TRACE(row.limit);
    auto unified = decoder(row.limit);
    const auto emissions = unified.decode(*encoded({6, 1}), 0, 2, 5);
    std::vector<std::int64_t> tokens;
    for (const auto& emission : emissions) {
      if (emission.frame == 5) tokens.push_back(emission.token);
    }
    EXPECT_EQ(tokens, row.tokens);
    // The next frame is decoded after the limit (code 1 emits token 1), except with no symbols at all.
    EXPECT_EQ(emissions.empty() ? 0 : emissions.back().token, row.limit == 0 ? 0 : 1);
  }
}

TEST_F(UnifiedDecoderTest, AJointWithoutProbabilityGivesZero) {
  auto unified = decoder(10, "joint-without-prob.mlmodelc");
  EXPECT_EQ(unified.decode(*encoded({2}), 0, 1, 0), (std::vector<Emission>{{2, 0, 0.0F}}));
}

TEST_F(UnifiedDecoderTest, AFailedCallKeepsTheStateOfBeforeIt) {
  auto unified = decoder();
  ASSERT_EQ(unified.decode(*encoded({1}), 0, 1, 0).size(), 1U);
  expectState(unified, 1, blank, 1);
  // The transient-fault code fails the joint's first run on it, after token 2 was emitted.
  EXPECT_ANY_THROW(unified.decode(*encoded({2, 7}), 0, 2, 1));
  expectState(unified, 1, blank, 1);
  EXPECT_EQ(unified.decode(*encoded({2, 7}), 0, 2, 1),
            (std::vector<Emission>{{2, 1, 1.0F / 3.0F}, {7, 2, 1.0F / 8.0F}}));
  unified.reset();
  expectState(unified, 0, 0, blank);
}

TEST_F(UnifiedDecoderTest, MissingOutputsAreNamed) {
  testsupport::TempDir dir("unified-broken");
  testsupport::ModelForge(R"(
def forward(self, encoder_step: Tensor, decoder_step: Tensor) -> Dict[str, Tensor]:
    return {"token": torch.zeros(1).int()}
)")
      .input("encoder_step", MLMultiArrayDataType::float32, {1, 4, 1})
      .input("decoder_step", MLMultiArrayDataType::float32, {1, 640, 1})
      .output("token", MLMultiArrayDataType::int32, {1})
      .write(dir / "joint.mlmodelc");
  testsupport::ModelForge(R"(
def forward(self, targets: Tensor, target_length: Tensor, h_in: Tensor, c_in: Tensor) -> Dict[str, Tensor]:
    return {"decoder": torch.zeros(1, 640, 1), "h_out": h_in}
)")
      .input("targets", MLMultiArrayDataType::int32, {1, 1})
      .input("target_length", MLMultiArrayDataType::int32, {1})
      .input("h_in", MLMultiArrayDataType::float32, {2, 1, 640})
      .input("c_in", MLMultiArrayDataType::float32, {2, 1, 640})
      .output("decoder", MLMultiArrayDataType::float32, {1, 640, 1})
      .output("h_out", MLMultiArrayDataType::float32, {2, 1, 640})
      .write(dir / "decoder.mlmodelc");
  const UnifiedConfig config = UnifiedConfig::catalogue(13, 13);
  const auto message = [](auto&& run) {
    try {
      run();
    } catch (const ASRError& error) {
      return std::string(error.what());
    }
    return std::string("no error");
  };
  UnifiedRnntDecoder noToken(MLModel::load(*dir_ / "decoder.mlmodelc"), MLModel::load(dir / "joint.mlmodelc"), config);
  EXPECT_EQ(message([&] { noToken.decode(*encoded({1}), 0, 1, 0); }),
            "ASR processing failed: Unified joint decision missing token_id");
  UnifiedRnntDecoder noState(MLModel::load(dir / "decoder.mlmodelc"), MLModel::load(*dir_ / "joint.mlmodelc"), config);
  EXPECT_EQ(message([&] { noState.decode(*encoded({1}), 0, 0, 0); }), "ASR processing failed: Unified decoder failed");
}

}  // namespace
