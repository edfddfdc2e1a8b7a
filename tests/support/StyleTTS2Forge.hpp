#pragma once
// A tiny StyleTTS2 repository for tests and benchmarks: the eight stage models and the bucket
// models written with ModelForge under their real feature names, data types and shapes, with
// arithmetic a test can predict. Multi-output stages name their outputs "a_...", "b_...", "c_..."
// so that byte order gives the pipeline's order. With ids the N token ids (as floats):
//
//   text_encoder  "t_en" [1, 2, N]: row 0 the ids, row 1 ones.
//   bert (T)      "a_bert_dur" [1, T, 2]: (id, attention) per position; "b_d_en" [1, 1, T]: the ids
//                 times the attention mask.
//   ref_encoder   "ref_s" [1, 256]: mean(mel) + 0.001 i.
//   sampler (T)   "s_pred" [1, 256]: noise_init + the sum of the four noises_aux blocks + 0.001 x
//                 the sum of the embedding.
//   duration      "a_d" [1, N, 2]: (d_en, mean(s)); "b_logits" [1, N, 4]: +20 in the first
//                 1 + (id mod 3) bins, -20 in the rest, so token i lasts 1 + (id_i mod 3) frames.
//   f0 source     "a_f0" [1, F] = en row 0; "b_n" [1, F] = en row 1; "c_har" [1, 1, F] = mean(s).
//   decoder_pre   "x_pre" [1, 512, 2F]: frame t of every channel = asr[0, t / 2] + 100 f0[t / 2] +
//                 mean(ref).
//   decoder_upsample "waveform" [1, 2F x S]: each x_pre frame of channel 0 repeated S times, plus
//                 mean(har).
// So before the tail trim, the samples of aligned frame f (after the one-frame shift) are
// 101 x (id of the token owning frame max(f - 1, 0)) + mean(ref128) + mean(s128), 2S of them.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

class FakeHub;

inline constexpr const char* styleTTS2RemoteRepo = "Orvantide/StyleTTS-2-coreml";
inline constexpr const char* styleTTS2RemoteFolder = "iteration_3/compiled";

struct StyleTTS2ForgeOptions {
  int samplesPerFrame = 3;       // S: waveform samples per decoder frame
  std::vector<int> buckets{};    // bucket sizes whose two models are written (64, 128, 256)
  bool writeDefaults = true;     // the eight default models
};

// Writes the models into `folder` (created); returns it.
std::filesystem::path writeStyleTTS2Repository(const std::filesystem::path& folder,
                                               const StyleTTS2ForgeOptions& options = {});
// Writes the BERT and sampler models of token-axis length `tokens` under `bertFile` and
// `samplerFile` in `folder`.
void writeStyleTTS2TokenModels(const std::filesystem::path& folder, int tokens, const std::string& bertFile,
                               const std::string& samplerFile);

// Publishes a written repository on the hub under the engine's repository and subfolder.
void publishStyleTTS2(const FakeHub& hub, const std::filesystem::path& folder);

}  // namespace testsupport
