#pragma once
// From one flow-LM step to one latent frame: 32 noise values drawn from the seeded generator,
// scaled by √temperature, and one prediction of the fused flow decoder ("transformer_out" [1, 1024],
// "latent_init" [1, 32] → "latent_final"). Also the small arrays the flow-LM step takes: the latent
// fed back as the next step's sequence, the all-NaN sequence of the first step and the BOS
// embedding.

#include <array>
#include <span>
#include <vector>

#include "platform/ml/MLModel.hpp"
#include "speech/tts/pockettts/PocketTtsConfig.hpp"
#include "speech/tts/pockettts/SeededRNG.hpp"

namespace vocastrand::tts::pockettts::PocketTtsSynthesizer {

// float32 [1, 1, 32]: the first 32 values of `latent`.
platform::ml::MLMultiArrayPtr createSequenceFromLatent(std::span<const float> latent);
// float32 [1, 1, 32], every value the quiet NaN 0x7FC00000 (no previous frame).
platform::ml::MLMultiArrayPtr createNaNSequence();
// float32 [32]: the first 32 values of the constants' BOS embedding.
platform::ml::MLMultiArrayPtr createBosEmbedding(std::span<const float> embedding);
// float32 [1, dim]: the first `dim` values of `array` in row-major order, converted to float32.
platform::ml::MLMultiArrayPtr reshapeToFlat(const platform::ml::MLMultiArray& array, int dim);

// The latent of one frame. `rng` advances by the frame's draws (the caller keeps the advanced
// generator only when the call succeeds). Fails with PocketTTSError::processingFailed ("Missing
// fused flow decoder latent_final output") when the decoder gives no usable output; the runtime's
// errors pass through.
std::array<float, PocketTtsConstants::latentDim> flowDecode(const platform::ml::MLMultiArray& transformerOut,
                                                            float temperature, const platform::ml::MLModel& model,
                                                            SeededRNG& rng);

}  // namespace vocastrand::tts::pockettts::PocketTtsSynthesizer
