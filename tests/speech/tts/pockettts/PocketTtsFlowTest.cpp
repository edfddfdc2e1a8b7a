/*
 * Checks the step that turns one transformer output and seeded noise into a 32-value latent, along
 * with the small arrays built around it. The decoder models are forged on disk and loaded like
 * real ones, with arithmetic simple enough to predict each result exactly. A second generator with
 * the same seed supplies the expected noise, so both must advance in step.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <vector>

#include "platform/ml/HalfConversion.hpp"
#include "platform/ml/MLModel.hpp"
#include "speech/tts/pockettts/PocketTtsFlowDecoding.hpp"
#include "tests/support/ModelForge.hpp"
#include "tests/support/PocketTtsForge.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using namespace vocastrand::tts::pockettts;
namespace synth = PocketTtsSynthesizer;
using platform::ml::MLModel;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

// A transformer output [1, 1, 1024] whose value k is k / 8.
platform::ml::MLMultiArrayPtr transformerOutput(MLMultiArrayDataType type = MLMultiArrayDataType::float32) {
  // Eighths up to 1023 / 8 = 127.875 fit a float16 without rounding, so both element types hold
  // identical values and results can be compared exactly.
  auto array = MLMultiArray::make({1, 1, 1024}, type);
  for (int k = 0; k < 1024; ++k) array->setValue(k, k / 8.0);
  return array;
}

TEST(PocketTtsFlowTest, DecodesTheTransformerOutputPlusTheSeededNoise) {
  testsupport::TempDir dir;
  const auto decoder = MLModel::load(testsupport::writePocketTtsFlowDecoder(dir / "flow_decoder_fused.mlmodelc"));
  const auto transformer = transformerOutput();
  for (float temperature : {0.7f, 0.0f}) {
    // Two generators with one seed: reference gives the expected noise, rng is consumed by the
    // decoder call. Sharing one would shift the draws.
    SeededRNG rng(2024), reference(2024);
    for (int frame = 0; frame < 3; ++frame) {
      const auto noise = synth::drawFrameNoise(reference, temperature);
      const auto latent = synth::flowDecode(*transformer, temperature, *decoder, rng);
      // The forged decoder adds the first 32 transformer values to the noise; for i = 4 that is
      // noise + 0.5.
      for (int i = 0; i < 32; ++i) EXPECT_EQ(latent[i], noise[i] + float(i) / 8.0f) << frame << " " << i;
      // Equal states after each frame show that decoding draws exactly as much as drawFrameNoise,
      // also at temperature 0. A difference would shift the noise of all later frames.
      EXPECT_EQ(rng.state(), reference.state());
    }
  }
  // A float16 transformer output reads the same.
  SeededRNG a(5), b(5);
  EXPECT_EQ(synth::flowDecode(*transformerOutput(MLMultiArrayDataType::float16), 0.7f, *decoder, a),
            synth::flowDecode(*transformer, 0.7f, *decoder, b));
}

TEST(PocketTtsFlowTest, UsesTheOnlyOutputWhateverItsNameAndFailsWithoutOne) {
  testsupport::TempDir dir;
  // The output is called var_412 instead of latent_final, so the decoder must fall back to the
  // model's only output.
  const auto renamed = MLModel::load(testsupport::writePocketTtsFlowDecoder(dir / "renamed.mlmodelc", "var_412"));
  SeededRNG rng(1), reference(1);
  const auto noise = synth::drawFrameNoise(reference, 1.0f);
  const auto latent = synth::flowDecode(*transformerOutput(), 1.0f, *renamed, rng);
  EXPECT_EQ(latent[31], noise[31] + 31.0f / 8.0f);

  // A decoder whose one output is too small to hold a latent.
  const auto tiny = MLModel::load(testsupport::ModelForge(R"(
def forward(self, transformer_out: Tensor, latent_init: Tensor) -> Dict[str, Tensor]:
    return {"latent_final": latent_init[:, 0:4]}
)")
                                      .input("transformer_out", MLMultiArrayDataType::float32, {1, 1024})
                                      .input("latent_init", MLMultiArrayDataType::float32, {1, 32})
                                      .output("latent_final", MLMultiArrayDataType::float32, {1, 4})
                                      .write(dir / "tiny.mlmodelc"));
  try {
    synth::flowDecode(*transformerOutput(), 1.0f, *tiny, rng);
    FAIL() << "decoded";
  } catch (const PocketTTSError& error) {
    // An output with 4 of the 32 values is reported like a missing one, not read past its end.
    EXPECT_EQ(std::string(error.what()), "Processing failed: Missing fused flow decoder latent_final output");
  }
}

TEST(PocketTtsFlowTest, SmallInputArrays) {
  const auto nan = synth::createNaNSequence();
  EXPECT_EQ(nan->shape(), (std::vector<std::int64_t>{1, 1, 32}));
  // Compares bits, because a NaN is not equal to itself.
  for (int i = 0; i < 32; ++i) EXPECT_EQ(std::bit_cast<std::uint32_t>(nan->data<float>()[i]), 0x7FC00000u);

  // 40 values, more than the 32 needed, show that the surplus is ignored: the last one kept is 31
  // - 3 = 28.
  std::vector<float> values(40);
  for (int i = 0; i < 40; ++i) values[i] = float(i) - 3.0f;
  const auto sequence = synth::createSequenceFromLatent(values);
  EXPECT_EQ(sequence->shape(), (std::vector<std::int64_t>{1, 1, 32}));
  EXPECT_EQ((*sequence)[31], 28.0);
  const auto bos = synth::createBosEmbedding(values);
  EXPECT_EQ(bos->shape(), (std::vector<std::int64_t>{32}));
  EXPECT_EQ((*bos)[0], -3.0);
  // One value too few must throw.
  EXPECT_THROW(synth::createBosEmbedding(std::vector<float>(31)), PocketTTSError);

  // Drops one leading dimension, from [1, 1, 1024] to [1, 1024], and keeps the values in order up
  // to the last.
  const auto flat = synth::reshapeToFlat(*transformerOutput(), 1024);
  EXPECT_EQ(flat->shape(), (std::vector<std::int64_t>{1, 1024}));
  EXPECT_EQ((*flat)[1023], 1023.0 / 8.0);
}

}  // namespace
