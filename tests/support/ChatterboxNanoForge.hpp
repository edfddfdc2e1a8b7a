#pragma once
// A Chatterbox Nano repository for tests and benchmarks, under the real file names: the prefill
// and decode models, the flow and vocoder of each capacity, written with ModelForge under their
// real feature names, shapes and data types and echoing their inputs with arithmetic a test can
// predict, plus the tables, the default voice and the committed GPT-2 tokenizer files.
//
// The models are full size at run time (the prefill returns 2 x 14.2 M floats, the decoder's state
// is 24 float16 buffers of 1,179,648 values) and the tables are about 87 MB: tests that use them
// carry the label "large". With P the prompt length (input_len) and s the decode step:
//   prefill: "logits" [1, 1, 6563] one-hot 50 at (3 P + round(inputs_embeds[0, P - 1, 1])) mod 6561,
//     or at the stop token 6562 once P >= stopAtCurLen; "kv_k" [12, 1, 12, 1536, 64] f32, layer l
//     all P + l; "kv_v" likewise, layer l all 2 l + 1;
//   decode (state "kv_k_<l>", "kv_v_<l>" [1, 12, 1536, 64] f16): K = kv_k_11[0, 11, 1535, 63],
//     V = kv_v_0[0, 0, 0, 0], e = round(inputs_embeds[0, 0, 1]); "logits" [1, 1, 6563] one-hot 50 at
//     (cur_len + K + V + e) mod 6561, or at 6562 once cur_len >= stopAtCurLen; then adds 1 to
//     kv_v_0[0, 0, 0, 0] in place. Seeded as above, after token t step s emits
//     (2 P + 2 s + 12 + (t + 1) mod 3) mod 6561;
//   flow (B tokens, M = 2 B frames): "mel" [1, 80, M] = 0.001 z + tokens[f / 2];
//   vocoder: "audio" [1, 480 M] = mel[0, 0, k / 480] + 0.001 (noise[0, 0, k] + phase_vec[0, 1, 0]),
//     so a sample rounds to the speech token of its frame.
// Tables ("tables/tables.safetensors"): text_emb [textEmbRows, 768] F16, value (r + c) mod 7;
// speech_emb [speechEmbRows, 768] F16, (r + c) mod 3. Voice ("tables/voice-default.safetensors"):
// t3_cond_emb [1, condRows, 768] all 1; prompt_token [promptTokens] I32, 100 + i; prompt_feat
// [1, 2 x promptTokens, 80] F32, f mod 4; embedding [1, 192] all 0.5. Tokenizer: the GPT-2
// "encoder.json" and "vocab.bpe" of tests/support/gpt2 as "vocab.json" and "merges.txt", and the
// added token "[laugh]" 50260.
#include <cstdint>
#include <filesystem>
#include <limits>

#include "speech/tts/ChatterboxNanoOutputCapacity.hpp"

namespace testsupport {

inline constexpr const char* chatterboxNanoRemotePath = "Orvantide/chatterbox-nano-coreml";

struct ChatterboxNanoForgeOptions {
  std::int64_t condRows = 4;
  std::int64_t promptTokens = 10;
  std::int64_t textEmbRows = 50276;
  std::int64_t speechEmbRows = 6563;
  // The models emit the stop token once P (prefill) or cur_len (decode) reaches this.
  std::int64_t stopAtCurLen = std::numeric_limits<std::int32_t>::max();
};

// The prefill and decode models and the flow and vocoder of `capacity`.
void writeChatterboxNanoModels(const std::filesystem::path& repoDir, vocastrand::tts::ChatterboxNanoOutputCapacity capacity,
                               const ChatterboxNanoForgeOptions& options = {});
// The five auxiliary files under their repository paths.
void writeChatterboxNanoAuxFiles(const std::filesystem::path& repoDir, const ChatterboxNanoForgeOptions& options = {});
// Models of `capacity` and auxiliary files.
std::filesystem::path writeChatterboxNanoRepository(const std::filesystem::path& repoDir,
                                                    vocastrand::tts::ChatterboxNanoOutputCapacity capacity,
                                                    const ChatterboxNanoForgeOptions& options = {});

}  // namespace testsupport
