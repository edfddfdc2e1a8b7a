#pragma once
// Tiny G2P networks with the real feature names, shapes and data types, whose greedy decoding is
// known in advance:
//  - English: the encoder passes the ids through; the decoder's row r answers table[id at encoder
//    position r + 1], so a word decodes letter by letter through `table` and ends at the end id.
//    It answers `badInputToken` on every row when position_ids, causal_mask or the start token
//    are not what the model interface asks.
//  - Multilingual: the decoder echoes the word's bytes after the language tag's ": ", with a-z
//    turned into A-Z, then the end id; with `wholeInput` it echoes the tag as well.
//  - Scripted decoders answer a fixed id per step (then the end id), for edge cases.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/ModelForge.hpp"

namespace g2ptest {

using testsupport::ModelForge;
using DataType = platform::ml::MLMultiArrayDataType;
namespace fs = std::filesystem;

constexpr int englishVocabularySize = 200;
constexpr int badInputToken = 199;
constexpr int tableSize = 64;

inline const char* englishDecoderSignature =
    "def forward(self, decoder_input_ids: Tensor, encoder_hidden_states: Tensor, position_ids: Tensor, "
    "causal_mask: Tensor) -> Dict[str, Tensor]:\n";

inline ModelForge englishDecoderForge(const std::string& body) {
  return ModelForge(std::string(englishDecoderSignature) + body)
      .rangedInput("decoder_input_ids", DataType::int32, {1, 1}, {{1, 1}, {1, -1}})
      .rangedInput("encoder_hidden_states", DataType::float32, {1, 3, 1}, {{1, 1}, {1, -1}, {1, 1}})
      .rangedInput("position_ids", DataType::int32, {1, 1}, {{1, 1}, {1, -1}})
      .rangedInput("causal_mask", DataType::float32, {1, 1, 1}, {{1, 1}, {1, -1}, {1, -1}})
      .output("logits", DataType::float32, {1, 1, englishVocabularySize});
}

inline void writeEnglishEncoder(const fs::path& folder, const std::string& outputName = "encoder_hidden_states") {
  ModelForge("def forward(self, input_ids: Tensor) -> Dict[str, Tensor]:\n"
             "    return {\"" + outputName + "\": input_ids.float().unsqueeze(2)}\n")
      .rangedInput("input_ids", DataType::int32, {1, 3}, {{1, 1}, {1, -1}})
      .output(outputName, DataType::float32, {1, 3, 1})
      .write(folder / "G2PEncoder.mlmodelc");
}

// `table[g]` is the phoneme id answered for grapheme id g (ids 0..63).
inline void writeEnglishDecoder(const fs::path& folder, const std::vector<float>& table) {
  englishDecoderForge(R"(
    L = decoder_input_ids.size(1)
    N = encoder_hidden_states.size(1)
    ids = encoder_hidden_states[0, :, 0]
    logits = torch.zeros([1, L, 200])
    ok_pos = bool((position_ids[0].long() == torch.arange(2, L + 2)).all())
    rows = torch.arange(L).unsqueeze(1)
    cols = torch.arange(L).unsqueeze(0)
    ok_mask = bool((causal_mask[0] == (rows < cols).float() * -10000.0).all())
    ok_start = int(decoder_input_ids[0, 0]) == 1
    for r in range(L):
        target = 2
        if r + 1 < N:
            target = int(self.table[int(ids[r + 1])])
        if not (ok_pos and ok_mask and ok_start):
            target = 199
        logits[0, r, target] = 1.0
    return {"logits": logits}
)")
      .constant("table", {tableSize}, table)
      .write(folder / "G2PDecoder.mlmodelc");
}

// Answers script[r] on row r (the end id 2 beyond the script).
inline void writeScriptedEnglishDecoder(const fs::path& folder, const std::vector<float>& script,
                                        const std::string& outputName = "logits") {
  englishDecoderForge(R"(
    L = decoder_input_ids.size(1)
    logits = torch.zeros([1, L, 200])
    n = self.script.size(0)
    for r in range(L):
        t = 2
        if r < n:
            t = int(self.script[r])
        logits[0, r, t] = 1.0
    return {")" + outputName + R"(": logits}
)")
      .constant("script", {static_cast<std::int64_t>(script.size())}, script)
      .write(folder / "G2PDecoder.mlmodelc");
}

// Grapheme ids: a-z are 10-35, "é" is 40; the two-character key "ab" is ignored by the model.
// Phoneme ids 110-135 read A-Z, 140 reads "É"; table[g] = g + 100 for those, 2 for the end id,
// 3 (unknown) for the unknown id.
inline nlohmann::json englishVocabulary() {
  nlohmann::json graphemes = nlohmann::json::object();
  nlohmann::json phonemes = nlohmann::json::object();
  for (int i = 0; i < 26; ++i) {
    graphemes[std::string(1, static_cast<char>('a' + i))] = 10 + i;
    phonemes[std::to_string(110 + i)] = std::string(1, static_cast<char>('A' + i));
  }
  graphemes["\u00e9"] = 40;
  graphemes["ab"] = 60;
  phonemes["140"] = "\u00c9";
  phonemes["+7"] = "seven";
  phonemes["x1"] = "ignored";
  return {{"grapheme_to_id", graphemes}, {"id_to_phoneme", phonemes}};
}

inline std::vector<float> englishTable() {
  std::vector<float> table(tableSize, 3.0f);
  table[2] = 2.0f;
  for (int g = 10; g <= 35; ++g) table[g] = static_cast<float>(g + 100);
  table[40] = 140.0f;
  return table;
}

inline void writeEnglishModels(const fs::path& rivaru) {
  fs::create_directories(rivaru);
  std::ofstream(rivaru / "g2p_vocab.json") << englishVocabulary().dump();
  writeEnglishEncoder(rivaru);
  writeEnglishDecoder(rivaru, englishTable());
}

// ---- multilingual ----------------------------------------------------------------------------

constexpr int multilingualVocabularySize = 262;

inline void writeMultilingualEncoder(const fs::path& rivaru) {
  ModelForge(R"(
def forward(self, input_ids: Tensor, attention_mask: Tensor) -> Dict[str, Tensor]:
    return {"last_hidden_state": (input_ids * attention_mask).float().unsqueeze(2)}
)")
      .rangedInput("input_ids", DataType::int32, {1, 3}, {{1, 1}, {1, -1}})
      .rangedInput("attention_mask", DataType::int32, {1, 3}, {{1, 1}, {1, -1}})
      .output("last_hidden_state", DataType::float32, {1, 3, 1})
      .write(rivaru / "MultilingualG2PEncoder.mlmodelc");
}

inline ModelForge multilingualDecoderForge(const std::string& body) {
  return ModelForge(
             "def forward(self, decoder_input_ids: Tensor, encoder_hidden_states: Tensor, "
             "encoder_attention_mask: Tensor) -> Dict[str, Tensor]:\n" +
             body)
      .rangedInput("decoder_input_ids", DataType::int32, {1, 1}, {{1, 1}, {1, -1}})
      .rangedInput("encoder_hidden_states", DataType::float32, {1, 3, 1}, {{1, 1}, {1, -1}, {1, 1}})
      .rangedInput("encoder_attention_mask", DataType::int32, {1, 3}, {{1, 1}, {1, -1}})
      .output("logits", DataType::float32, {1, 1, multilingualVocabularySize});
}

inline void writeEchoDecoder(const fs::path& rivaru, bool wholeInput = false) {
  multilingualDecoderForge(R"(
    L = decoder_input_ids.size(1)
    N = encoder_hidden_states.size(1)
    ids = encoder_hidden_states[0, :, 0]
    start = N
    if self.whole[0] > 0.5:
        start = 0
    for i in range(N - 1):
        if start == N and int(ids[i]) == 61 and int(ids[i + 1]) == 35:
            start = i + 2
    ok = int(decoder_input_ids[0, 0]) == 0 and int(encoder_attention_mask.sum()) == N
    logits = torch.zeros([1, L, 262])
    for r in range(L):
        t = 1
        if ok and start + r < N:
            t = int(ids[start + r])
            if t >= 100 and t <= 125:
                t = t - 32
        logits[0, r, t] = 1.0
    return {"logits": logits}
)")
      .constant("whole", {1}, {wholeInput ? 1.0f : 0.0f})
      .write(rivaru / "MultilingualG2PDecoder.mlmodelc");
}

inline void writeScriptedMultilingualDecoder(const fs::path& rivaru, const std::vector<float>& script) {
  multilingualDecoderForge(R"(
    L = decoder_input_ids.size(1)
    logits = torch.zeros([1, L, 262])
    n = self.script.size(0)
    for r in range(L):
        t = 1
        if r < n:
            t = int(self.script[r])
        logits[0, r, t] = 1.0
    return {"logits": logits}
)")
      .constant("script", {static_cast<std::int64_t>(script.size())}, script)
      .write(rivaru / "MultilingualG2PDecoder.mlmodelc");
}

}  // namespace g2ptest
