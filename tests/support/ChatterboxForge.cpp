/*
 * Writes a complete speech synthesis repository of scripted models, tensor tables, a voice and a
 * tokenizer, with values a test can work out by hand. The prefill fills key and value caches with
 * numbers that depend on layer and prompt length; the decode step reads caches of that layout as
 * its states and derives the next token from them. The flow model spreads each token over two mel
 * frames, and the vocoder spreads each frame over 480 samples, so a token can be followed into the
 * audio. Shapes and cache formulas are shared between the scripts, so a change in one must be
 * carried into the others.
 */
#include "tests/support/ChatterboxForge.hpp"

#include <bit>
#include <fstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "platform/ml/Half.hpp"
#include "tests/support/ModelForge.hpp"

namespace testsupport {

namespace {

namespace fs = std::filesystem;
using DataType = platform::ml::MLMultiArrayDataType;

// Order matters: the tokenizer numbers these from 300 by position, so "ar" is 300, "en" 304 and
// "tr" 317.
constexpr const char* languages[] = {"ar", "da", "de", "el", "en", "es", "fi", "fr", "hi",
                                     "it", "ms", "nl", "no", "pl", "pt", "sv", "sw", "tr"};

std::string n(std::int64_t value) { return std::to_string(value); }

// Shifting makes the result independent of the host's byte order: 0x0102 in two bytes is 02 then
// 01. At most 8 bytes make sense for a 64-bit value.
void appendLittleEndian(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Both batch rows peak at (p + the rounded sum of channel 0 over the 256 positions) % 6561, so the
// token shows whether length and embeddings arrived. Padding positions count in that sum too. Each
// layer's keys hold layer + p throughout; its values hold 2 × layer + 1 plus the flat index % 5.
// The 2097152 elements are 2 × 16 × 1024 × 64, one layer's cache.
void writePrefill(const fs::path& folder) {
  ModelForge(R"(
def forward(self, inputs_embeds: Tensor, input_len: Tensor) -> Dict[str, Tensor]:
    p = input_len.long()[0]
    logits = torch.zeros([2, 1, 8194])
    for b in range(2):
        target = (p + inputs_embeds[b, :, 0].sum().round().long()) % 6561
        logits[b, 0, target] = 50.0
    layer = torch.arange(30).float().reshape([30, 1])
    kv_k = (layer + p.float()).expand([30, 2097152]).reshape([30, 2, 16, 1024, 64]).contiguous()
    cycle = (torch.arange(2097152) % 5).float().reshape([1, 2097152])
    kv_v = (layer * 2.0 + 1.0 + cycle).reshape([30, 2, 16, 1024, 64])
    return {"logits": logits, "align_attn": torch.zeros([3, 2, 1024]), "kv_k": kv_k, "kv_v": kv_v}
)")
      .input("inputs_embeds", DataType::float32, {2, 256, 1024})
      .input("input_len", DataType::int32, {1})
      .output("logits", DataType::float32, {2, 1, 8194})
      .output("align_attn", DataType::float32, {3, 2, 1024})
      .output("kv_k", DataType::float32, {30, 2, 16, 1024, 64})
      .output("kv_v", DataType::float32, {30, 2, 16, 1024, 64})
      .write(folder);
}

// Builds the script as text because its signature has a key and a value tensor for each of the 30
// layers. With states copied from a prefill of length p, the keys sum to 435 + 30p and the values
// to 930. For p = 10 and cur_len 10 the first token is 10 + 735 + 930 = 1675.
void writeDecode(const fs::path& folder, std::int64_t stopAtCurLen) {
  std::string source = "def forward(self, inputs_embeds: Tensor, cur_len: Tensor";
  for (int l = 0; l < 30; ++l) source += ", kv_k_" + n(l) + ": Tensor, kv_v_" + n(l) + ": Tensor";
  source += ") -> Dict[str, Tensor]:\n";
  source += "    s = cur_len.long()[0]\n    k = torch.zeros([1])\n    v = torch.zeros([1])\n";
  for (int l = 0; l < 30; ++l) {
    // Keys are read at their first element and values at their last, so a layer left at zero
    // changes the token.
    source += "    k = k + kv_k_" + n(l) + "[0, 0, 0, 0].float()\n";
    source += "    v = v + kv_v_" + n(l) + "[1, 15, 1023, 63].float()\n";
  }
  // Writes into the state in place, after k was summed. The next call therefore sees 1 more:
  // cur_len 11 in the example gives 11 + 736 + 930 = 1677, and a state that does not persist gives
  // 1676.
  source += "    kv_k_0[0, 0, 0, 0].add_(1.0)\n";
  source += "    target = (s + k.round().long()[0] + v.round().long()[0]) % 6561\n";
  // 6562 lies outside the remainders 0 to 6560, so the normal formula cannot produce it by chance.
  // Writing it as s * 0 + 6562 keeps target a tensor, as TorchScript needs one type for the
  // variable.
  source += "    if bool(s >= " + n(stopAtCurLen) + "):\n        target = s * 0 + 6562\n";
  source += "    logits = torch.zeros([2, 1, 8194])\n    logits[0, 0, target] = 50.0\n    logits[1, 0, target] = 50.0\n";
  // Layer 1 holds 1 + p in its keys, so subtracting 1 recovers the prompt length. Layer 0 no
  // longer serves, as its element was just raised. For p = 10 the attention mark goes to column 7;
  // p must be at least 3, since a negative index would count from the end.
  source += "    prompt = int(kv_k_1[0, 0, 0, 0].float()) - 1\n";
  source += "    align = torch.zeros([3, 1, 1024])\n    align[:, 0, prompt - 3] = 0.001\n";
  source += "    return {\"logits\": logits, \"align_attn\": align}\n";
  ModelForge forge(source);
  forge.input("inputs_embeds", DataType::float32, {2, 1, 1024})
      .input("cur_len", DataType::int32, {1})
      .output("logits", DataType::float32, {2, 1, 8194})
      .output("align_attn", DataType::float32, {3, 1, 1024});
  for (int l = 0; l < 30; ++l) {
    // One layer's shape is the prefill's cache without its leading layer axis. The prefill
    // declares float32 and the states are float16, which holds these small whole numbers exactly.
    forge.state("kv_k_" + n(l), DataType::float16, {2, 16, 1024, 64});
    forge.state("kv_v_" + n(l), DataType::float16, {2, 16, 1024, 64});
  }
  forge.write(folder);
}

// Token i is added to z in mel frames 2i and 2i + 1 across all 80 bands: a 7 at position 3 raises
// frames 6 and 7 by 7. The lengths, prompt features and embedding are accepted but do not affect
// the result.
void writeFlow(const fs::path& folder) {
  ModelForge(R"(
def forward(self, tokens: Tensor, token_len: Tensor, prompt_len: Tensor, prompt_feat: Tensor, embedding: Tensor, z: Tensor) -> Dict[str, Tensor]:
    pairs = tokens.float().reshape([500, 1]).expand([500, 2]).reshape([1, 1, 1000])
    return {"mel": z + pairs}
)")
      .input("tokens", DataType::int32, {1, 500})
      .input("token_len", DataType::int32, {1})
      .input("prompt_len", DataType::int32, {1})
      .input("prompt_feat", DataType::float32, {1, 1000, 80})
      .input("embedding", DataType::float32, {1, 192})
      .input("z", DataType::float32, {1, 80, 1000})
      .output("mel", DataType::float32, {1, 80, 1000})
      .write(folder);
}

// Sample s is noise channel 0 at s, plus phase_vec[0, 1, 0], plus band 0 of mel frame s / 480.
// Together with the flow model a token covers 960 samples, so token position 3 lands in samples
// 2880 to 3839.
void writeVocoder(const fs::path& folder) {
  ModelForge(R"(
def forward(self, mel: Tensor, phase_vec: Tensor, noise: Tensor) -> Dict[str, Tensor]:
    frames = mel[0, 0].reshape([1000, 1]).expand([1000, 480]).reshape([1, 480000])
    return {"audio": noise[0, 0].reshape([1, 480000]) + phase_vec[0, 1, 0] + frames}
)")
      .input("mel", DataType::float32, {1, 80, 1000})
      .input("phase_vec", DataType::float32, {1, 9, 1})
      .input("noise", DataType::float32, {1, 9, 480000})
      .output("audio", DataType::float32, {1, 480000})
      .write(folder);
}

}  // namespace

// Lays out the file as an 8-byte header length, the JSON header and the raw data. Each value
// function receives the flat row-major index. Data is gathered in memory first, because the header
// needs the offsets, and an unsupported dtype throws before the file is opened. An empty shape
// means one element.
void writeSafetensors(const fs::path& file, const std::vector<ForgedTensor>& tensors) {
  nlohmann::ordered_json header = nlohmann::ordered_json::object();
  header["__metadata__"] = {{"format", "pt"}};
  std::string data;
  for (const auto& tensor : tensors) {
    std::int64_t count = 1;
    for (const auto size : tensor.shape) count *= size;
    const std::size_t begin = data.size();
    for (std::int64_t i = 0; i < count; ++i) {
      const double value = tensor.value(i);
      if (tensor.dtype == "F32") {
        appendLittleEndian(data, std::bit_cast<std::uint32_t>(static_cast<float>(value)), 4);
      } else if (tensor.dtype == "F16") {
        appendLittleEndian(data, platform::ml::floatToHalf(static_cast<float>(value)), 2);
      } else if (tensor.dtype == "I32") {
        // Going through int32 keeps negative values in two's complement; casting a negative double
        // straight to unsigned is undefined.
        appendLittleEndian(data, static_cast<std::uint32_t>(static_cast<std::int32_t>(value)), 4);
      } else {
        throw std::invalid_argument("unsupported dtype " + tensor.dtype);
      }
    }
    // Offsets count from the end of the header, with the end exclusive. In the tables file
    // text_emb takes 2454 × 1024 × 4 = 10051584 bytes, so speech_emb begins at 10051584.
    header[tensor.name] = {{"dtype", tensor.dtype}, {"shape", tensor.shape}, {"data_offsets", {begin, data.size()}}};
  }
  const std::string headerText = header.dump();
  std::string bytes;
  appendLittleEndian(bytes, headerText.size(), 8);
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes << headerText << data;
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

void writeChatterboxModels(const fs::path& repoDir, const ChatterboxForgeOptions& options) {
  writePrefill(repoDir / "T3-Prefill-T256-M1024-fp16.mlmodelc");
  writeDecode(repoDir / "T3-Decode-M1024-fp16-stateful.mlmodelc", options.stopAtCurLen);
  writeFlow(repoDir / "Flow-N500-fp16.mlmodelc");
  writeVocoder(repoDir / "HiFT-T1000-fp16.mlmodelc");
}

// i / 1024 is the row and i % 1024 the column, so text_emb row 3, column 5 is 8 % 7 = 1. Small
// whole numbers stay exact in F16 and keep the prefill's channel 0 sum whole.
void writeChatterboxTables(const fs::path& file, std::int64_t speechEmbRows) {
  writeSafetensors(file, {
                             {"text_emb", "F32", {2454, 1024}, [](std::int64_t i) { return double((i / 1024 + i % 1024) % 7); }},
                             {"speech_emb", "F16", {speechEmbRows, 1024},
                              [](std::int64_t i) { return double((i / 1024 + 2 * (i % 1024)) % 5); }},
                             {"text_pos_emb", "F32", {256, 1024}, [](std::int64_t) { return 1.0; }},
                             {"speech_pos_emb", "F32", {1024, 1024}, [](std::int64_t i) { return double((i / 1024) % 3); }},
                         });
}

// Prompt features have two rows per prompt token, the same ratio as in the flow model. Three
// tokens give ids 100, 101, 102 and six rows valued 0, 1, 2, 3, 0, 1.
void writeChatterboxVoice(const fs::path& file, std::int64_t condRows, std::int64_t promptTokens) {
  writeSafetensors(file, {
                             {"t3_cond_emb", "F32", {1, condRows, 1024}, [](std::int64_t) { return 1.0; }},
                             {"prompt_token", "I32", {promptTokens}, [](std::int64_t i) { return double(100 + i); }},
                             {"prompt_feat", "F32", {1, 2 * promptTokens, 80}, [](std::int64_t i) { return double((i / 80) % 4); }},
                             {"embedding", "F32", {1, 192}, [](std::int64_t) { return 0.5; }},
                         });
}

// Letters take ids 10 to 35. The single merge joins "h" and "i", so "hi" becomes 50 instead of 17,
// 18. Language tags and [SPACE] are added tokens, kept out of the BPE vocabulary.
void writeChatterboxTokenizer(const fs::path& file) {
  nlohmann::ordered_json vocab = nlohmann::ordered_json::object();
  vocab["[UNK]"] = 1;
  for (char c = 'a'; c <= 'z'; ++c) vocab[std::string(1, c)] = 10 + (c - 'a');
  vocab["."] = 40;
  vocab[","] = 41;
  vocab["!"] = 42;
  vocab["'"] = 43;
  vocab["hi"] = 50;
  nlohmann::ordered_json added = nlohmann::ordered_json::array();
  added.push_back({{"id", 2}, {"content", "[SPACE]"}, {"special", true}});
  for (std::size_t i = 0; i < std::size(languages); ++i) {
    added.push_back({{"id", 300 + i}, {"content", "[" + std::string(languages[i]) + "]"}, {"special", true}});
  }
  const nlohmann::ordered_json root = {
      {"version", "1.0"}, {"added_tokens", added}, {"model", {{"type", "BPE"}, {"vocab", vocab}, {"merges", {"h i"}}}}};
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::trunc) << root.dump();
}

// These paths sit under the same repoDir as the models; the writers create their own parent
// folders, so this also works without the models.
void writeChatterboxAuxFiles(const fs::path& repoDir, const ChatterboxForgeOptions& options) {
  writeChatterboxTables(repoDir / "tables/tables.safetensors", options.speechEmbRows);
  writeChatterboxVoice(repoDir / "tables/voice-default.safetensors", options.condRows, options.promptTokens);
  writeChatterboxTokenizer(repoDir / "tokenizer/grapheme_mtl_merged_expanded_v1.json");
}

fs::path writeChatterboxRepository(const fs::path& repoDir, const ChatterboxForgeOptions& options) {
  writeChatterboxModels(repoDir, options);
  writeChatterboxAuxFiles(repoDir, options);
  return repoDir;
}

}  // namespace testsupport
