#pragma once
// Tiny PocketTTS models for tests and benchmarks, written with ModelForge with the real feature
// names, shapes and data types (1024-value rows, caches of 512 slots × 16 heads × 64 values, 32-value
// latents, 1920-sample frames, a 240000-sample encoder window) and arithmetic a test can predict.
// No model writes into its inputs: every updated cache is a new tensor.
//
// Conditioners (combined layout, as the GPU packs): each of the rows r = 0 … n − 1 (n = "valid_len"
// for the batched one, 1 for the single-step one) is written at slot p + r of every layer i, p being
// the layer's position input: keys = row + i, values = row × 2. Outputs "new_cache_<2i+1>_k"
// (which sort by name as 1, 11, 3, …) and positions "var_<10i+3>" = p + n. Split layout (as the
// Neural-Engine packs): the same in "new_k_cache<i>" / "new_v_cache<i>" / "new_position<i>".
//
// Flow-LM step: s = where(isnan(sequence), bos_emb, sequence) (zeros instead of bos_emb in the split
// layout, which has no BOS input); "transformer_out" [1, 1, 1024] = s tiled 32 times + p; slot p of
// layer i receives keys = transformer_out + i, values = transformer_out × 2; the end-of-speech logit
// [1, 1, 1] is endLogit (10) once p + 1 ≥ eosAtPosition, else quietLogit (−10). Combined names: caches and positions as
// above, "var_2001" the transformer output, "var_2003" the logit.
//
// Flow decoder: "latent_final" (or the given name) = latent_init + transformer_out[:, :32].
//
// Mimi decoder: "latent" [1, 32] and the states upsample_partial [1, 4, 2], attn0_offset [1],
// attn1_offset [1], conv0_prev [1, 32, 3] (a shift register of the last three latents). Each frame:
// attn0_offset += 1, attn1_offset += 2, upsample_partial += 0.5, conv0_prev shifts in the latent;
// audio [1, 1, 1920] = the latent tiled 60 times + attn0_offset (before the step) + 1000 ×
// upsample_partial[0, 0, 0] (before the step). Anonymous outputs: "var_9" (attn0), "var_10" (attn1),
// "var_20" (conv0), "var_31" (upsample), "var_77" the audio; named outputs reuse the input names.
//
// State model ("pocket_state"): functions "prefill" (conditioning [1, 256, 1024], valid_len [1],
// position [1]) and "generate" (sequence [1, 1, 32], latent_init [1, 32], position [1]) over the
// states k_cache<i> / v_cache<i> [1, 512, 16, 64]. Prefill writes row r of the conditioning at slot
// p + r: keys = row + i, values = row × 2 (converted to the state's type inside the program); it
// returns "new_position" = p + n + newPositionShift when asked to, else only "rows_seen" = n.
// Generate: latent = latent_init + sequence + p ("latent_final" [1, 32]), slot p of layer i
// receives the latent tiled 32 times + i (keys) and × 2 (values), "is_eos" [1] is endLogit (10)
// once p + 1 ≥ eosAtPosition, else quietLogit (−10).
//
// Mimi encoder: "audio" [1, 1, 240000] → "conditioning" [1, E, 1024], frame f holding samples
// f × 1920 … f × 1920 + 1023; float16 or float32; `paddedRows` returns it as a view of a
// [1, E, 2048] tensor (strides [E × 2048, 2048, 1]).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/ml/MLMultiArray.hpp"

namespace testsupport {

struct PocketTtsCacheModelOptions {
  int layers = 6;
  bool split = false;  // the Neural-Engine names and the split cache layout
  // The flow-LM's end-of-speech logit before and from its end position (NaN allowed).
  float quietLogit = -10.0f;
  float endLogit = 10.0f;
};

std::filesystem::path writePocketTtsCondStep(const std::filesystem::path& folder, const PocketTtsCacheModelOptions& options = {});
std::filesystem::path writePocketTtsCondPrefill(const std::filesystem::path& folder, const PocketTtsCacheModelOptions& options = {});
std::filesystem::path writePocketTtsFlowLM(const std::filesystem::path& folder, int eosAtPosition,
                                          const PocketTtsCacheModelOptions& options = {});
std::filesystem::path writePocketTtsFlowDecoder(const std::filesystem::path& folder,
                                               const std::string& outputName = "latent_final");

struct PocketTtsStateModelOptions {
  int layers = 6;
  int eosAtPosition = 1000;
  std::optional<float> newPositionShift = std::nullopt;  // returns "new_position" when set
  platform::ml::MLMultiArrayDataType stateType = platform::ml::MLMultiArrayDataType::float16;
  bool eosOutput = true;  // false: generate returns no "is_eos"
  float quietLogit = -10.0f;
  float endLogit = 10.0f;
};
std::filesystem::path writePocketTtsStateModel(const std::filesystem::path& folder,
                                              const PocketTtsStateModelOptions& options = {});

// A whole language pack as the repository publishes it, written into `folder` (the language root):
// every placement's and precision's compiled models (cond_prefill, cond_prefill_ane, flowlm_step,
// flowlm_stepv2, flowlm_step_ane, flow_decoder_fused, mimi_decoder, pocket_state) for `layers`
// layers, and constants_bin with bos_emb.bin (32 floats of 0.25), text_embed_table.bin (8 rows),
// an empty tokenizer.model, bos_before_voice.bin (1024 floats of 0.5) and, when
// `speakerProjection`, speaker_proj_weight.bin (32768 floats, value i at i = (i % 97) / 97).
// The flow-LMs end from `eosAtPosition`, the state model from `stateEosAtPosition`, both with the
// given logits; `mimiFailAtFrame` makes the Mimi decoder fail (see PocketTtsMimiOptions).
struct PocketTtsPackOptions {
  int layers = 6;
  bool speakerProjection = false;
  int eosAtPosition = 40;
  int stateEosAtPosition = 1000;
  float quietLogit = -10.0f;
  float endLogit = 10.0f;
  std::optional<int> mimiFailAtFrame = std::nullopt;
};
void writePocketTtsPack(const std::filesystem::path& folder, const PocketTtsPackOptions& options = {});

// 32768 little-endian floats, value i = (i % modulus) / modulus: a speaker-projection file.
std::string pocketTtsProjectionBytes(int modulus);

// `failAtFrame`: the decoder raises an error when its attn0 counter (the frames decoded since the
// initial state) has reached that value.
struct PocketTtsMimiOptions {
  bool namedOutputs = false;
  bool float16Audio = false;
  std::optional<int> failAtFrame = std::nullopt;
};
std::filesystem::path writePocketTtsMimiDecoder(const std::filesystem::path& folder, const PocketTtsMimiOptions& options = {});

struct PocketTtsEncoderOptions {
  platform::ml::MLMultiArrayDataType dataType = platform::ml::MLMultiArrayDataType::float32;
  int frames = 125;
  bool paddedRows = false;
};
std::filesystem::path writePocketTtsMimiEncoder(const std::filesystem::path& folder, const PocketTtsEncoderOptions& options = {});

}  // namespace testsupport
