// Greedy transducer decoding with end-of-utterance detection over forged prediction, joint and fused
// models: at most two tokens a frame, the chunk ends at the end-of-utterance token, blank and
// end-of-utterance steps keep the state, and the fused and reference paths give the same tokens.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/core/DomainError.hpp"
#include "speech/asr/ASRError.hpp"
#include "speech/asr/streaming/eou/RnntDecoder.hpp"
#include "tests/support/ModelForge.hpp"
#include "tests/support/StreamingForge.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using platform::ml::MLModel;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using vocastrand::asr::streaming::RnntDecoder;
using vocastrand::asr::streaming::RnntDecoderError;

// A frame's code picks what the forged models emit for it. Codes 0, 1 and 2 give tokens 1, 2 and
// 3, one above the code, while silent gives a blank, so its frame yields no token.
constexpr int silent = -1;
constexpr int eouCode = 5;   // the default code book's end-of-utterance code
constexpr int tenCode = 6;   // its ten-token code

// A float32 [1, hidden, T] encoder output whose frames carry `codes`.
std::shared_ptr<MLMultiArray> encoderOutput(const std::vector<int>& codes, std::int64_t hidden = 8) {
  // One frame per code: {0, 1, silent, 2} makes a [1, 8, 4] array. Only row 0 of the hidden axis
  // receives the codes.
  auto array = MLMultiArray::make({1, hidden, static_cast<std::int64_t>(codes.size())}, MLMultiArrayDataType::float32);
  for (std::size_t t = 0; t < codes.size(); ++t) array->setValue(std::vector<std::int64_t>{0, 0, static_cast<std::int64_t>(t)}, codes[t]);
  return array;
}

class RnntDecoderTest : public ::testing::Test {
 protected:
  // Runs once for the suite, so the model directories are written a single time and shared by the
  // tests. Decoders carry state and are not shared; decoders() builds new ones from these files.
  static void SetUpTestSuite() {
    dir_ = new testsupport::TempDir("rnnt");
    testsupport::writeEouPredictionNetwork(*dir_ / "decoder.mlmodelc");
    testsupport::EouForgeOptions threeColumns;
    // Only the prediction network differs here. decoder3 is paired with the same joint model as
    // the one-column network, and must give the same tokens.
    threeColumns.decoderTimeSteps = 3;
    testsupport::writeEouPredictionNetwork(*dir_ / "decoder3.mlmodelc", threeColumns);
    testsupport::writeEouJoint(*dir_ / "joint.mlmodelc");
    testsupport::writeEouFused(*dir_ / "fused.mlmodelc");
  }
  // Releases the directory object that SetUpTestSuite allocated; no test may use dir_ after this.
  static void TearDownTestSuite() { delete dir_; }

  static std::shared_ptr<MLModel> model(const char* name) { return MLModel::load(*dir_ / name); }
  // The reference path, the reference path with a three-column prediction output, the fused path.
  static std::vector<std::unique_ptr<RnntDecoder>> decoders() {
    // Each call loads the models again and returns decoders in their start state, so a test or
    // case cannot inherit a last token from an earlier one.
    std::vector<std::unique_ptr<RnntDecoder>> all;
    all.push_back(std::make_unique<RnntDecoder>(model("decoder.mlmodelc"), model("joint.mlmodelc")));
    all.push_back(std::make_unique<RnntDecoder>(model("decoder3.mlmodelc"), model("joint.mlmodelc")));
    // The fused model is an optional third argument. The prediction and joint models are still
    // passed along with it.
    all.push_back(std::make_unique<RnntDecoder>(model("decoder.mlmodelc"), model("joint.mlmodelc"),
                                                model("fused.mlmodelc")));
    return all;
  }

  // Static because the suite-level set-up and tear-down are static. It is a pointer so that the
  // directory is created in SetUpTestSuite and not during static initialisation.
  static testsupport::TempDir* dir_;
};

testsupport::TempDir* RnntDecoderTest::dir_ = nullptr;

TEST_F(RnntDecoderTest, ChunksDecodeToTheScriptedTokensOnEveryPath) {
  struct Case {
    const char* name;
    std::vector<int> codes;
    // With no value all frames are decoded; a value stops decoding after that many frames, and 0
    // decodes none.
    std::optional<std::int64_t> validOutLen;
    std::vector<std::int64_t> tokens;
    // One entry per token: the index of the frame that emitted it. Silent frames still count, so
    // {0, 1, silent, 2} puts token 3 on frame 3.
    std::vector<std::int64_t> frames;
    bool eou;
  };
  // The ten-token code stops after 10 and 11, both on frame 0, because a frame may emit two tokens
  // at most. After eouCode the rest of the chunk is ignored: {0, eouCode, 1} never reaches the
  // code 1, which would have given token 2.
  const std::vector<Case> cases = {
      {"one token a frame", {0, 1, silent, 2}, std::nullopt, {1, 2, 3}, {0, 1, 3}, false},
      {"capped frames", {0, 1, 2, 3}, 2, {1, 2}, {0, 1}, false},
      {"two tokens at most a frame", {tenCode, silent}, std::nullopt, {10, 11}, {0, 0}, false},
      {"end of utterance ends the chunk", {0, eouCode, 1}, std::nullopt, {1}, {0}, true},
      {"end of utterance first", {eouCode, 0}, std::nullopt, {}, {}, true},
      {"nothing to decode", {0, 1}, 0, {}, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // New decoders for each case matter: a code that repeats the last emitted token yields
    // nothing, so a decoder left over from the previous case could drop the first token.
    for (auto& decoder : decoders()) {
      const auto result = decoder->decodeWithEOU(*encoderOutput(c.codes), 0, c.validOutLen);
      EXPECT_EQ(result.tokenIds, c.tokens);
      EXPECT_EQ(result.tokenFrames, c.frames);
      EXPECT_EQ(result.eouDetected, c.eou);
    }
  }
}

TEST_F(RnntDecoderTest, BlankAndEndOfUtteranceStepsKeepTheStateAcrossChunks) {
  for (auto& decoder : decoders()) {
    // Before any emission the last token is the start symbol, which is what the prediction network
    // is fed first.
    EXPECT_EQ(decoder->lastToken(), 1026);
    // The first emission feeds the start symbol 1026 with a zero state: c echoes it, h counts one run.
    auto result = decoder->decodeWithEOU(*encoderOutput({0}));
    ASSERT_EQ(result.tokenIds, std::vector<std::int64_t>{1});
    EXPECT_EQ(decoder->lastToken(), 1);
    EXPECT_EQ(decoder->cState().value(0), 1026.0);
    // The state has 640 values; checking the last one here and the first one below covers both
    // ends of the array.
    EXPECT_EQ(decoder->hState().value(639), 1.0);
    // Silence, end of utterance and the token just emitted are all without effect on the state.
    result = decoder->decodeWithEOU(*encoderOutput({silent, 0, eouCode}));
    EXPECT_TRUE(result.tokenIds.empty());
    EXPECT_TRUE(result.eouDetected);
    EXPECT_EQ(decoder->lastToken(), 1);
    // The run count is still 1, so none of the three frames advanced the stored state, although
    // the decoder looked at each of them.
    EXPECT_EQ(decoder->hState().value(0), 1.0);
    // The next chunk goes on from there.
    result = decoder->decodeWithEOU(*encoderOutput({2}));
    EXPECT_EQ(result.tokenIds, std::vector<std::int64_t>{3});
    // The network is fed the token emitted before, not the new one: c holds 1, left from the first
    // chunk, while this chunk emits 3. The count in h goes from 1 to 2.
    EXPECT_EQ(decoder->cState().value(5), 1.0);
    EXPECT_EQ(decoder->hState().value(0), 2.0);
    // Without the reset, code 2 would repeat the last token 3 and give nothing below.
    decoder->resetState();
    EXPECT_EQ(decoder->lastToken(), 1026);
    EXPECT_EQ(decoder->hState().value(0), 0.0);
    // After a reset the token just emitted before is new again.
    EXPECT_EQ(decoder->decodeWithEOU(*encoderOutput({2})).tokenIds, std::vector<std::int64_t>{3});
  }
}

// A stopped chunk decodes nothing and keeps the state, as a failed run would.
TEST_F(RnntDecoderTest, AStoppedChunkTakesNoStep) {
  for (auto& decoder : decoders()) {
    // One emitted token first gives the decoder a state that differs from the start state, so that
    // a reset caused by the stop would show up in the checks below.
    ASSERT_EQ(decoder->decodeWithEOU(*encoderOutput({0})).tokenIds, std::vector<std::int64_t>{1});
    std::stop_source source;
    // The stop is requested before the call, so it must be seen before the first frame is decoded.
    source.request_stop();
    EXPECT_THROW(decoder->decodeWithEOU(*encoderOutput({1, 2}), 0, std::nullopt, source.get_token()),
                 platform::CancellationError);
    EXPECT_EQ(decoder->lastToken(), 1);
    EXPECT_EQ(decoder->hState().value(0), 1.0);
    // The same chunk without a stop token gives both of its tokens, which shows that the stopped
    // call consumed nothing.
    EXPECT_EQ(decoder->decodeWithEOU(*encoderOutput({1, 2})).tokenIds, (std::vector<std::int64_t>{2, 3}));
  }
}

TEST_F(RnntDecoderTest, SkippedFramesAreNotDecoded) {
  for (auto& decoder : decoders()) {
    // The second argument is the number of leading frames to skip. Token frames are still counted
    // from the start of the chunk, so the first token decoded lies on frame 1 and not 0.
    const auto result = decoder->decodeWithEOU(*encoderOutput({0, 1, 2}), 1);
    EXPECT_EQ(result.tokenIds, (std::vector<std::int64_t>{2, 3}));
    EXPECT_EQ(result.tokenFrames, (std::vector<std::int64_t>{1, 2}));
  }
}

TEST_F(RnntDecoderTest, MissingAndIllTypedOutputsAreNamed) {
  testsupport::TempDir dir("rnnt-bad");
  // This joint model declares and returns its output consistently, but under the name token
  // instead of token_id, so it loads and the decoder is what notices the absence.
  testsupport::ModelForge(R"(
def forward(self, encoder_step: Tensor, decoder_step: Tensor) -> Dict[str, Tensor]:
    return {"token": torch.zeros(1, 1, 1).int()}
)")
      .input("encoder_step", MLMultiArrayDataType::float32, {1, 8, 1})
      .input("decoder_step", MLMultiArrayDataType::float32, {1, 640, 1})
      .output("token", MLMultiArrayDataType::int32, {1, 1, 1})
      .write(dir / "renamed.mlmodelc");
  // Here the name is right and the element type is not: token_id comes back as float32 where an
  // integer is expected.
  testsupport::ModelForge(R"(
def forward(self, encoder_step: Tensor, decoder_step: Tensor) -> Dict[str, Tensor]:
    return {"token_id": torch.zeros(1, 1, 1) + 1.0}
)")
      .input("encoder_step", MLMultiArrayDataType::float32, {1, 8, 1})
      .input("decoder_step", MLMultiArrayDataType::float32, {1, 640, 1})
      .output("token_id", MLMultiArrayDataType::float32, {1, 1, 1})
      .write(dir / "floats.mlmodelc");
  // The prediction network is the good one, so the error can only come from the joint model's
  // output.
  RnntDecoder renamed(model("decoder.mlmodelc"), MLModel::load(dir / "renamed.mlmodelc"));
  // Caught by hand rather than with EXPECT_THROW, because the name carried by the error and its
  // exact text are checked too.
  try {
    renamed.decodeWithEOU(*encoderOutput({0}));
    ADD_FAILURE() << "decoded without token_id";
  } catch (const RnntDecoderError& error) {
    EXPECT_EQ(error.name(), "token_id");
    EXPECT_STREQ(error.what(), "RNNT decoder missing expected output: token_id");
  }
  RnntDecoder floats(model("decoder.mlmodelc"), MLModel::load(dir / "floats.mlmodelc"));
  try {
    floats.decodeWithEOU(*encoderOutput({0}));
    ADD_FAILURE() << "read a float token id";
  } catch (const vocastrand::asr::ASRError& error) {
    // A wrong type is reported as a processing failure whose message quotes the output's name,
    // unlike the missing output above, which has an error type of its own.
    EXPECT_EQ(error.kind(), vocastrand::asr::ASRErrorKind::processingFailed);
    EXPECT_NE(error.message().find("\"token_id\""), std::string::npos) << error.what();
  }
  auto halfEncoder = MLMultiArray::make({1, 8, 2}, MLMultiArrayDataType::float16);
  EXPECT_THROW(floats.decodeWithEOU(*halfEncoder), vocastrand::asr::ASRError);
}

}  // namespace
