/*
 * Writes a small synthetic speech repository to disk: four model programs whose outputs are plain
 * arithmetic on their inputs, two tensor files and the tokenizer files. The numbers chain from
 * stage to stage: the prefill returns the key and value caches that seed the decoder's state, the
 * decoder turns that state into speech tokens, the flow spreads each token over two frames, and
 * the vocoder holds each frame for 480 samples. Shapes and formulas therefore have to agree
 * between the writers, and changing one shifts what the later stages give.
 */
#include "tests/support/ChatterboxNanoForge.hpp"

#include <fstream>
#include <string>

#include "tests/support/ChatterboxForge.hpp"
#include "tests/support/ModelForge.hpp"
#include "tests/support/ProjectPaths.hpp"

namespace testsupport {

namespace {

namespace fs = std::filesystem;
using DataType = platform::ml::MLMultiArrayDataType;
using vocastrand::tts::ChatterboxNanoOutputCapacity;

// Sizes and stop points enter the model programs as literal text, so they are fixed once a model
// is written.
std::string n(std::int64_t value) { return std::to_string(value); }

// The modulus keeps ordinary targets in 0..6560, so 6562, the last of the 6563 logits, comes up
// only through the stop rule. The expand length 1179648 is 12 x 1536 x 64, the values of one
// layer. With p = 40 and an embedding value of 2, the target is 3 x 40 + 2 = 122.
void writePrefill(const fs::path& folder, std::int64_t stopAt) {
  ModelForge("\ndef forward(self, inputs_embeds: Tensor, input_len: Tensor) -> Dict[str, Tensor]:\n"
             "    p = int(input_len[0])\n"
             "    target = (3 * p + int(inputs_embeds[0, p - 1, 1].round())) % 6561\n"
             "    if p >= " + n(stopAt) + ":\n"
             "        target = 6562\n"
             "    logits = torch.zeros([1, 1, 6563])\n"
             "    logits[0, 0, target] = 50.0\n"
             "    layer = torch.arange(12).float().reshape([12, 1])\n"
             "    kv_k = (layer + float(p)).expand([12, 1179648]).reshape([12, 1, 12, 1536, 64]).contiguous()\n"
             "    kv_v = (layer * 2.0 + 1.0).expand([12, 1179648]).reshape([12, 1, 12, 1536, 64]).contiguous()\n"
             "    return {\"logits\": logits, \"kv_k\": kv_k, \"kv_v\": kv_v}\n")
      .input("inputs_embeds", DataType::float32, {1, 512, 768})
      .input("input_len", DataType::int32, {1})
      .output("logits", DataType::float32, {1, 1, 6563})
      .output("kv_k", DataType::float32, {12, 1, 12, 1536, 64})
      .output("kv_v", DataType::float32, {12, 1, 12, 1536, 64})
      .write(folder);
}

// Example with a prompt of 40: at cur_len 40 after token 5, k is 40 + 11 = 51, v is 1 and e is (5
// + 1) mod 3 = 0, so the target is 40 + 51 + 1 + 0 = 92.
void writeDecode(const fs::path& folder, std::int64_t stopAt) {
  std::string source = "def forward(self, inputs_embeds: Tensor, cur_len: Tensor";
  for (int l = 0; l < 12; ++l) source += ", kv_k_" + n(l) + ": Tensor, kv_v_" + n(l) + ": Tensor";
  source += ") -> Dict[str, Tensor]:\n";
  source += "    s = int(cur_len[0])\n";
  // The probes read the last element of the last key layer and the first element of the first
  // value layer, so keys seeded in the wrong layer order or cut short change the token.
  source += "    k = int(kv_k_11[0, 11, 1535, 63].float().round())\n";
  source += "    v = int(kv_v_0[0, 0, 0, 0].float().round())\n";
  source += "    e = int(inputs_embeds[0, 0, 1].round())\n";
  source += "    target = (s + k + v + e) % 6561\n";
  source += "    if s >= " + n(stopAt) + ":\n        target = 6562\n";
  // Comes after v is read, so the first step sees the seeded 1 and each later step one more. A
  // state that is not carried from step to step thus shows up as a wrong token.
  source += "    kv_v_0[0, 0, 0, 0].add_(1.0)\n";
  source += "    logits = torch.zeros([1, 1, 6563])\n    logits[0, 0, target] = 50.0\n";
  source += "    return {\"logits\": logits}\n";
  ModelForge forge(source);
  forge.input("inputs_embeds", DataType::float32, {1, 1, 768})
      .input("cur_len", DataType::int32, {1})
      .output("logits", DataType::float32, {1, 1, 6563});
  // These names must match the state arguments spliced into the signature above.
  for (int l = 0; l < 12; ++l) {
    forge.state("kv_k_" + n(l), DataType::float16, {1, 12, 1536, 64});
    forge.state("kv_v_" + n(l), DataType::float16, {1, 12, 1536, 64});
  }
  forge.write(folder);
}

// Token i fills frames 2 i and 2 i + 1 in all 80 bins; z is scaled by 0.001 so that noise of
// ordinary size does not hide the token when the mel is rounded.
void writeFlow(const fs::path& folder, std::int64_t tokens) {
  const std::int64_t frames = 2 * tokens;
  ModelForge("\ndef forward(self, tokens: Tensor, token_len: Tensor, prompt_len: Tensor, prompt_feat: Tensor, "
             "embedding: Tensor, z: Tensor) -> Dict[str, Tensor]:\n"
             "    pairs = tokens.float().reshape([" + n(tokens) + ", 1]).expand([" + n(tokens) + ", 2]).reshape([1, 1, " +
             n(frames) + "])\n"
             "    return {\"mel\": z * 0.001 + pairs}\n")
      .input("tokens", DataType::int32, {1, tokens})
      .input("token_len", DataType::int32, {1})
      .input("prompt_len", DataType::int32, {1})
      .input("prompt_feat", DataType::float32, {1, frames, 80})
      .input("embedding", DataType::float32, {1, 192})
      .input("z", DataType::float32, {1, 80, frames})
      .output("mel", DataType::float32, {1, 80, frames})
      .write(folder);
}

// Only mel bin 0 is heard. A token at position 3 fills frames 6 and 7, and so samples 2880 to
// 3839.
void writeVocoder(const fs::path& folder, std::int64_t frames) {
  const std::int64_t samples = 480 * frames;
  ModelForge("\ndef forward(self, mel: Tensor, phase_vec: Tensor, noise: Tensor) -> Dict[str, Tensor]:\n"
             "    held = mel[0, 0].reshape([" + n(frames) + ", 1]).expand([" + n(frames) + ", 480]).reshape([1, " +
             n(samples) + "])\n"
             "    return {\"audio\": held + (noise[0, 0].reshape([1, " + n(samples) + "]) + phase_vec[0, 1, 0]) * 0.001}\n")
      .input("mel", DataType::float32, {1, 80, frames})
      .input("phase_vec", DataType::float32, {1, 9, 1})
      .input("noise", DataType::float32, {1, 9, samples})
      .output("audio", DataType::float32, {1, samples})
      .write(folder);
}

// Creates the parent folder first, since copy_file does not, and overwrites so that a repository
// can be written again in the same place.
void copyFile(const fs::path& from, const fs::path& to) {
  fs::create_directories(to.parent_path());
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

}  // namespace

void writeChatterboxNanoModels(const fs::path& repoDir, ChatterboxNanoOutputCapacity capacity,
                               const ChatterboxNanoForgeOptions& options) {
  writePrefill(repoDir / "T3Nano-Prefill-T512-M1536-fp16.mlmodelc", options.stopAtCurLen);
  writeDecode(repoDir / "T3Nano-Decode-M1536-fp16-stateful.mlmodelc", options.stopAtCurLen);
  // The vocoder's frame count must be twice the flow's token count: 1000 tokens give 2000 frames
  // and 960000 samples here, half of that in the other branch.
  if (capacity == ChatterboxNanoOutputCapacity::extended) {
    writeFlow(repoDir / "FlowMean-N1000-fp16.mlmodelc", 1000);
    writeVocoder(repoDir / "HiFT-T2000-fp16.mlmodelc", 2000);
  } else {
    writeFlow(repoDir / "FlowMean-N500-fp16.mlmodelc", 500);
    writeVocoder(repoDir / "HiFT-T1000-fp16.mlmodelc", 1000);
  }
}

void writeChatterboxNanoAuxFiles(const fs::path& repoDir, const ChatterboxNanoForgeOptions& options) {
  // Each value is computed from the flat index: i / 768 is the row, i % 768 the column. Column 1
  // of speech_emb is what the decode model reads back as e.
  writeSafetensors(repoDir / "tables/tables.safetensors",
                   {
                       {"text_emb", "F16", {options.textEmbRows, 768},
                        [](std::int64_t i) { return double((i / 768 + i % 768) % 7); }},
                       {"speech_emb", "F16", {options.speechEmbRows, 768},
                        [](std::int64_t i) { return double((i / 768 + i % 768) % 3); }},
                   });
  const std::int64_t promptTokens = options.promptTokens;
  writeSafetensors(repoDir / "tables/voice-default.safetensors",
                   {
                       {"t3_cond_emb", "F32", {1, options.condRows, 768}, [](std::int64_t) { return 1.0; }},
                       {"prompt_token", "I32", {promptTokens}, [](std::int64_t i) { return double(100 + i); }},
                       {"prompt_feat", "F32", {1, 2 * promptTokens, 80}, [](std::int64_t i) { return double((i / 80) % 4); }},
                       {"embedding", "F32", {1, 192}, [](std::int64_t) { return 0.5; }},
                   });
  const fs::path gpt2 = sourceDir() / "tests/support/gpt2";
  copyFile(gpt2 / "encoder.json", repoDir / "tokenizer/vocab.json");
  copyFile(gpt2 / "vocab.bpe", repoDir / "tokenizer/merges.txt");
  // Relies on the copies above having created the tokenizer folder, because ofstream does not
  // create one.
  std::ofstream(repoDir / "tokenizer/added_tokens.json", std::ios::trunc) << R"({"[laugh]": 50260})";
}

fs::path writeChatterboxNanoRepository(const fs::path& repoDir, ChatterboxNanoOutputCapacity capacity,
                                       const ChatterboxNanoForgeOptions& options) {
  writeChatterboxNanoModels(repoDir, capacity, options);
  writeChatterboxNanoAuxFiles(repoDir, options);
  return repoDir;
}

}  // namespace testsupport
