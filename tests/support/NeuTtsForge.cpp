/*
 * Builds a speech model folder whose answers can be worked out by hand: model scripts are
 * assembled as text and handed to ModelForge, and the tokenizer and speaker files are dumped as
 * JSON. The prefill model picks the speech code equal to the prompt length and fills the caches
 * with one value per layer. The decode model checks those values and the order of its own calls,
 * and folds any departure into the code it picks. The layer count, cache shape and special ids
 * appear in both scripts and declarations, so they have to change together.
 */
#include "tests/support/NeuTtsForge.hpp"

#include <nlohmann/json.hpp>

#include <fstream>
#include <stdexcept>

#include "tests/support/ModelForge.hpp"

namespace testsupport {
namespace {

using DataType = platform::ml::MLMultiArrayDataType;
using Ids = NeuTtsSpecialIds;

// The prefill script and its output shapes spell this 28 out as a literal, so a change here has to
// be made there too.
constexpr int layers = 28;
const std::vector<std::int64_t> cacheShape{1, 4, 2048, 128};

// Encodes in one or two UTF-8 bytes, which is enough only below U+0800. The byte alphabet stays
// under that: its highest character is U+0143. U+0100, for example, becomes 0xC4 0x80.
std::string codePointText(unsigned codePoint) {
  std::string text;
  if (codePoint < 0x80) {
    text += static_cast<char>(codePoint);
  } else {
    text += static_cast<char>(0xC0 | (codePoint >> 6));
    text += static_cast<char>(0x80 | (codePoint & 0x3F));
  }
  return text;
}

// The GPT-2 byte alphabet, written out as the published table: printable Latin-1 bytes keep their
// code point, the others take U+0100 onwards in byte order.
std::vector<std::string> byteAlphabet() {
  std::vector<unsigned> kept;
  for (unsigned b = '!'; b <= '~'; ++b) kept.push_back(b);
  for (unsigned b = 0xA1; b <= 0xAC; ++b) kept.push_back(b);
  for (unsigned b = 0xAE; b <= 0xFF; ++b) kept.push_back(b);
  std::vector<std::string> alphabet(256);
  std::vector<bool> done(256, false);
  for (unsigned b : kept) {
    alphabet[b] = codePointText(b);
    done[b] = true;
  }
  unsigned extra = 0;
  for (unsigned b = 0; b < 256; ++b) {
    // The counter moves on only for bytes that were not kept, so byte 0 becomes U+0100 and the
    // space, byte 32, becomes U+0120.
    if (!done[b]) alphabet[b] = codePointText(256 + extra++);
  }
  return alphabet;
}

// Gives six decimals, so -20 is written as "-20.000000" and stays a floating-point literal in the
// script.
std::string fmt(float value) {
  std::string text = std::to_string(value);
  return text;
}

// Each name comes with a leading comma, so the text must follow at least one ordinary parameter.
// The names match those of declareStates.
std::string stateArguments() {
  std::string text;
  for (const char* kind : {"kv_k_", "kv_v_"}) {
    for (int l = 0; l < layers; ++l) text += ", " + std::string(kind) + std::to_string(l) + ": Tensor";
  }
  return text;
}

// Returns the forge it was given, so the caller can go straight on to write.
ModelForge& declareStates(ModelForge& forge) {
  for (const char* kind : {"kv_k_", "kv_v_"}) {
    for (int l = 0; l < layers; ++l) forge.state(kind + std::to_string(l), DataType::float16, cacheShape);
  }
  return forge;
}

const std::string vocabulary = std::to_string(Ids::vocabularySize);

}  // namespace

std::string neuTtsTokenizerJson(const NeuTtsTokenizerOptions& options) {
  nlohmann::ordered_json vocab = nlohmann::ordered_json::object();
  const auto alphabet = byteAlphabet();
  for (int b = 0; b < 256; ++b) vocab[alphabet[b]] = b;
  vocab["he"] = 256;
  vocab["ll"] = 257;
  vocab["hell"] = 258;
  // One value is a string among integers, so a reader of the vocabulary meets an entry without a
  // usable id.
  vocab["not an id"] = "x";
  nlohmann::ordered_json added = nlohmann::ordered_json::array();
  const auto addToken = [&](const std::string& content, int id) { added.push_back({{"id", id}, {"content", content}, {"special", true}}); };
  addToken("<|TEXT_PROMPT_START|>", Ids::textStart);
  addToken("<|TEXT_PROMPT_END|>", Ids::textEnd);
  addToken("<|SPEECH_GENERATION_START|>", Ids::generationStart);
  addToken("<|SPEECH_GENERATION_END|>", Ids::generationEnd);
  if (options.withEmotions) {
    addToken("<|ANGRY|>", Ids::angry);
    addToken("<|DISGUSTED|>", Ids::disgusted);
    addToken("<|FEARFUL|>", Ids::fearful);
    addToken("<|HAPPY|>", Ids::happy);
    addToken("<|SAD|>", Ids::sad);
    addToken("<|SURPRISED|>", Ids::surprised);
  }
  // The token has the same id, 270, in either place, but it is never listed in both.
  if (options.speechZeroInVocabularyOnly) {
    vocab["<|speech_0|>"] = Ids::speechZero;
  } else {
    addToken("<|speech_0|>", Ids::speechZero);
  }
  nlohmann::ordered_json root;
  root["version"] = "1.0";
  root["added_tokens"] = added;
  // The merges mix both notations, "h e" as one string and "l", "l" as a pair. Their order is
  // their rank: "hell" goes from h e l l to he l l, he ll and then hell, id 258.
  root["model"] = {{"type", "BPE"},
                   {"vocab", vocab},
                   {"merges", nlohmann::ordered_json::array({"h e", nlohmann::ordered_json::array({"l", "l"}), "he ll"})}};
  return root.dump();
}

void writeNeuTtsModels(const std::filesystem::path& folder, const NeuTtsModelOptions& options) {
  writeNeuTtsPrefill(folder / "LM-Prefill-T768-M2048-fp16.mlmodelc", options);
  writeNeuTtsDecode(folder / "LM-Decode-M2048-fp16-stateful.mlmodelc", options);
  // Codes 1, 2 give 960 samples: 480 of 1, then 480 of 2. The declared output length, 16 x 480,
  // belongs to the default input of 16 codes.
  ModelForge(R"(
def forward(self, codes: Tensor) -> Dict[str, Tensor]:
    n = codes.size(1)
    return {"audio": torch.repeat_interleave(codes.float(), 480, 1).view(1, 1, n * 480)}
)")
      .rangedInput("codes", DataType::int32, {1, 16},
                   {platform::ml::MLShapeRange{1, 1}, platform::ml::MLShapeRange{1, 2000}})
      .output("audio", options.audioType, {1, 1, 16 * 480})
      .write(folder / "NeuCodec-Decoder-fp16.mlmodelc");
}

std::filesystem::path writeNeuTtsPrefill(const std::filesystem::path& bundle, const NeuTtsModelOptions& options) {
  const std::string S = std::to_string(Ids::speechZero);
  const std::string end = std::to_string(Ids::generationEnd);
  // A prompt length of 5 puts the 10 at index 275. An endLogit above 10 makes the end token the
  // largest entry instead. The layer numbers are broadcast over the cache shape, and contiguous()
  // turns that view into real storage.
  return ModelForge(R"(
def forward(self, input_ids: Tensor, input_len: Tensor) -> Dict[str, Tensor]:
    n = int(input_len[0])
    logits = torch.full([1, )" + vocabulary + R"(], -10.0)
    logits[0, )" + S + R"( + n] = 10.0
    logits[0, )" + end + R"(] = )" + fmt(options.endLogit) + R"(
    layers = torch.arange(28).float().view(28, 1, 1, 1, 1)
    kv_k = (layers + 1.0).expand(28, 1, 4, 2048, 128).contiguous()
    kv_v = (layers + 0.5).expand(28, 1, 4, 2048, 128).contiguous()
    return {"logits_last": logits, "kv_k": kv_k, "kv_v": kv_v}
)")
      .input("input_ids", DataType::int32, {1, 768})
      .input("input_len", DataType::int32, {1})
      .output("logits_last", options.logitsType, {1, Ids::vocabularySize})
      .output("kv_k", options.cacheType, {28, 1, 4, 2048, 128})
      .output("kv_v", options.cacheType, {28, 1, 4, 2048, 128})
      .write(bundle);
}

std::filesystem::path writeNeuTtsDecode(const std::filesystem::path& bundle, const NeuTtsModelOptions& options) {
  const std::string S = std::to_string(Ids::speechZero);
  const std::string end = std::to_string(Ids::generationEnd);
  const std::string logitsName = options.withDecodeLogits ? "logits" : "next_logits";
  // The row is built here and stored as a constant, so the script only returns it. The states are
  // still declared, which keeps the same inputs and states as the checking model.
  if (options.nullDecode) {
    std::vector<float> row(Ids::vocabularySize, -10.0f);
    row[Ids::speechZero + 7] = 10.0f;
    row[Ids::generationEnd] = options.endLogit;
    ModelForge forge(R"(
def forward(self, input_ids: Tensor, cur_len: Tensor)" + stateArguments() + R"() -> Dict[str, Tensor]:
    return {")" + logitsName + R"(": self.row}
)");
    forge.input("input_ids", DataType::int32, {1, 1})
        .input("cur_len", DataType::int32, {1})
        .output(logitsName, options.logitsType, {1, Ids::vocabularySize})
        .constant("row", {1, Ids::vocabularySize}, row);
    return declareStates(forge).write(bundle);
  }
  // The states are separate parameters, so the checks are unrolled into two lines per layer: layer
  // 3 compares its key with 4.0 and its value with 3.5. The four leading spaces must match the
  // script body they are pasted into.
  std::string departures;
  for (int l = 0; l < layers; ++l) {
    const std::string index = std::to_string(l);
    departures += "    e = e + abs(float(kv_k_" + index + "[0, 0, p, 0]) - " + std::to_string(l + 1) + ".0)\n";
    departures += "    e = e + abs(float(kv_v_" + index + "[0, 0, p, 0]) - " + std::to_string(l) + ".5)\n";
  }
  // A value of 0.5 in column 1 means a freshly seeded cache; the first step overwrites it with its
  // position, a whole number, so the branch runs once per seeding. The notes sit in columns 1 and
  // 2 because the checks read column 0. Feeding code 5 at position 5, then 6 at 6, keeps e at 0
  // and yields 6, then 7. An e of 0.5 adds 1000 to the code. The double modulo keeps the index in
  // range even when c is negative, as for an input id below 270.
  ModelForge forge(R"(
def forward(self, input_ids: Tensor, cur_len: Tensor)" + stateArguments() + R"() -> Dict[str, Tensor]:
    p = int(cur_len[0])
    c = int(input_ids[0, 0]) - )" + S + R"(
    e = 0.0
)" + departures + R"(    if float(kv_v_0[0, 0, 0, 1]) == 0.5:
        kv_v_0[0, 0, 0, 1] = float(p)
        kv_v_0[0, 0, 0, 2] = 0.0
    first = float(kv_v_0[0, 0, 0, 1])
    steps = float(kv_v_0[0, 0, 0, 2])
    e = e + abs(float(c - p)) + abs(steps - (float(p) - first))
    kv_v_0[0, 0, 0, 2] += 1.0
    code = c + 1 + 1000 * int(e * 2.0 + 0.5)
    code = ((code % 65536) + 65536) % 65536
    logits = torch.full([1, )" + vocabulary + R"(], -10.0)
    logits[0, )" + S + R"( + code] = 10.0
    logits[0, )" + end + R"(] = )" + fmt(options.endLogit) + R"(
    return {")" + logitsName + R"(": logits}
)");
  forge.input("input_ids", DataType::int32, {1, 1})
      .input("cur_len", DataType::int32, {1})
      .output(logitsName, options.logitsType, {1, Ids::vocabularySize});
  return declareStates(forge).write(bundle);
}

std::string neuTtsSpeakerJson(const std::vector<std::int64_t>& codes, const std::string& text) {
  return nlohmann::ordered_json{{"codes", codes}, {"text", text}}.dump();
}

void writeNeuTtsRepository(const std::filesystem::path& folder, const NeuTtsModelOptions& options,
                           const NeuTtsTokenizerOptions& tokenizer) {
  writeNeuTtsModels(folder, options);
  std::filesystem::create_directories(folder / "samples");
  // A file that cannot be opened leaves the stream failed, so the helper throws and names the
  // path.
  const auto write = [](const std::filesystem::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + file.string());
  };
  write(folder / "tokenizer.json", neuTtsTokenizerJson(tokenizer));
  for (const char* speaker : {"emily", "paul", "sophie", "steven"}) {
    write(folder / "samples" / (std::string(speaker) + ".json"), neuTtsSpeakerJson({1, 2, 3}, "hi"));
  }
}

}  // namespace testsupport
