#pragma once
// A multilingual Chatterbox repository for tests and benchmarks, under the real file names: the
// four models written with ModelForge under their real feature names, shapes and data types,
// echoing their inputs with arithmetic a test can predict, plus the tables, the default voice and
// a tokenizer.
//
// The models are full size at run time (the prefill returns 2 x 62.9 M floats, the decoder's state
// is 60 float16 buffers of 2,097,152 values: about 750 MB per synthesis), but their files are tiny
// programs: tests that run them carry the label "large". With P the prompt length and s the step:
//   prefill: "logits" [2, 1, 8194] one-hot 50 at (P + sum of column 0 of branch b's inputs_embeds)
//     mod 6561 for branch b; "align_attn" [3, 2, 1024] zeros; "kv_k" [30, 2, 16, 1024, 64] f32,
//     layer l all P + l; "kv_v" likewise, value j of layer l (flat within the layer) 2l + 1 + j mod 5;
//   decode (state "kv_k_<l>", "kv_v_<l>" [2, 16, 1024, 64] f16): reads K = the sum over l of
//     kv_k_l[0, 0, 0, 0] and V = the sum of kv_v_l[1, 15, 1023, 63], then adds 1 to
//     kv_k_0[0, 0, 0, 0] in place; "logits" [2, 1, 8194] one-hot 50 at (cur_len + K + V) mod 6561
//     in both branches, or at the stop token 6562 once cur_len >= stopAtCurLen; "align_attn"
//     [3, 1, 1024] 0.001 at key P - 3 (the last text position, P read back from kv_k_1) in every
//     head, zeros elsewhere: small enough never to end the speech, so only the stop rule does.
//     Seeded as above, step s emits (31 P + 2 s + 1365) mod 6561;
//   flow: "mel" [1, 80, 1000] = z[c, f] + tokens[f / 2];
//   vocoder: "audio" [1, 480000] = noise[0, 0, k] + phase_vec[0, 1, 0] + mel[0, 0, k / 480].
// Tables ("tables/tables.safetensors"): text_emb [2454, 1024] F32, value (r + c) mod 7;
// speech_emb [rows, 1024] F16, (r + 2c) mod 5; text_pos_emb [256, 1024] F32, all 1;
// speech_pos_emb [1024, 1024] F32, r mod 3. Voice ("tables/voice-default.safetensors"):
// t3_cond_emb [1, condRows, 1024] all 1; prompt_token [promptTokens] I32, 100 + i; prompt_feat
// [1, 2 x promptTokens, 80] F32, f mod 4; embedding [1, 192] all 0.5. Tokenizer: the letters a..z
// are ids 10..35, "." 40, "," 41, "!" 42, "'" 43, "hi" 50 (merge "h i"), "[UNK]" 1; added tokens
// "[SPACE]" 2 and "[<code>]" 300 + the code's index in ChatterboxConstants::supportedLanguages.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace testsupport {

class FakeHub;

inline constexpr const char* chatterboxRemotePath = "Orvantide/chatterbox-multilingual-coreml";

struct ChatterboxForgeOptions {
  std::int64_t condRows = 34;
  std::int64_t promptTokens = 10;
  std::int64_t speechEmbRows = 8194;
  // The decoder emits the stop token once cur_len reaches this.
  std::int64_t stopAtCurLen = std::numeric_limits<std::int32_t>::max();
};

void writeChatterboxModels(const std::filesystem::path& repoDir, const ChatterboxForgeOptions& options = {});
void writeChatterboxTables(const std::filesystem::path& file, std::int64_t speechEmbRows = 8194);
void writeChatterboxVoice(const std::filesystem::path& file, std::int64_t condRows, std::int64_t promptTokens);
void writeChatterboxTokenizer(const std::filesystem::path& file);
// The three auxiliary files under their repository paths.
void writeChatterboxAuxFiles(const std::filesystem::path& repoDir, const ChatterboxForgeOptions& options = {});
// Models and auxiliary files.
std::filesystem::path writeChatterboxRepository(const std::filesystem::path& repoDir,
                                                const ChatterboxForgeOptions& options = {});

// A safetensors file of the given tensors written in order: name, dtype ("F32", "F16" or "I32"),
// shape, and the value of each flat index (converted to the dtype).
struct ForgedTensor {
  std::string name;
  std::string dtype;
  std::vector<std::int64_t> shape;
  std::function<double(std::int64_t index)> value;
};
void writeSafetensors(const std::filesystem::path& file, const std::vector<ForgedTensor>& tensors);

}  // namespace testsupport
