#pragma once
// A tiny NeuTTS model folder for tests and benchmarks, with the real feature names, shapes and data
// types (prompt window 768, 28 layers of 4 x 2048 x 128 cache values, 65,536 speech tokens) and
// arithmetic a test can predict.
//
// Tokenizer ("tokenizer.json"): ids 0-255 are the byte characters (id = byte), 256 "he", 257 "ll",
// 258 "hell" (merges "h e", "l l", "he ll"), 260-269 the special tokens (neuTtsSpecialIds), and
// "<|speech_0|>" = 270, so speech token k is 270 + k and the vocabulary is 65,806 wide.
//
// Prefill: "logits_last" puts 10 on speech code R (R = "input_len"), `endLogit` on the end token and
// -10 elsewhere; "kv_k" [28, 1, 4, 2048, 128] float32 holds l + 1 in layer l, "kv_v" l + 0.5 (the
// caches do not depend on the inputs, so the runtime computes them once).
// Decode (stateful, states "kv_k_<l>" / "kv_v_<l>" float16 [1, 4, 2048, 128]): with p = "cur_len"
// and c = "input_ids" - 270 it returns "logits" with 10 on speech code (c + 1 + 1000 x e) mod 65536,
// `endLogit` on the end token and -10 elsewhere, where e adds up every departure from the
// expected: every layer's key and value at [0, 0, p, 0] against l + 1 and l + 0.5, |c - p|, and
// |the steps already taken - (p - the first position fed)| (the first step keeps its position in
// kv_v_0[0, 0, 0, 1] and a step counter in kv_v_0[0, 0, 0, 2]). A seeded, correctly fed run
// therefore draws codes R, R + 1, R + 2, ...
// Codec: "codes" int32 [1, n] (1...2000) -> "audio" [1, 1, 480 n], each code's value repeated 480
// times.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/ml/MLMultiArray.hpp"

namespace testsupport {

inline constexpr const char* neuTtsRemotePath = "Orvantide/neutts-2e-coreml";

struct NeuTtsSpecialIds {
  static constexpr int textStart = 260, textEnd = 261, generationStart = 262, generationEnd = 263;
  static constexpr int angry = 264, disgusted = 265, fearful = 266, happy = 267, sad = 268, surprised = 269;
  static constexpr int speechZero = 270;
  static constexpr int vocabularySize = speechZero + 65536;
};

struct NeuTtsTokenizerOptions {
  bool speechZeroInVocabularyOnly = false;  // "<|speech_0|>" in "model.vocab", not in "added_tokens"
  bool withEmotions = true;
};
std::string neuTtsTokenizerJson(const NeuTtsTokenizerOptions& options = {});

struct NeuTtsModelOptions {
  float endLogit = -20.0f;
  platform::ml::MLMultiArrayDataType logitsType = platform::ml::MLMultiArrayDataType::float32;
  platform::ml::MLMultiArrayDataType audioType = platform::ml::MLMultiArrayDataType::float32;
  platform::ml::MLMultiArrayDataType cacheType = platform::ml::MLMultiArrayDataType::float32;  // "kv_k", "kv_v"
  bool withDecodeLogits = true;  // false: the decode model answers "next_logits" instead
  // A decode model that reads nothing and returns one constant row (10 on speech code 7), for the
  // loop benchmark.
  bool nullDecode = false;
};

// The three model bundles under their real names in `folder`.
void writeNeuTtsModels(const std::filesystem::path& folder, const NeuTtsModelOptions& options = {});
// The prefill or the decode model alone, at `bundle` (a whole folder's model replaced, the state
// tests' decode model).
std::filesystem::path writeNeuTtsPrefill(const std::filesystem::path& bundle, const NeuTtsModelOptions& options = {});
std::filesystem::path writeNeuTtsDecode(const std::filesystem::path& bundle, const NeuTtsModelOptions& options = {});

// A speaker reference file's text.
std::string neuTtsSpeakerJson(const std::vector<std::int64_t>& codes, const std::string& text);

// A whole model folder: models, tokenizer and the four speakers (codes {1, 2, 3}, transcript "hi").
void writeNeuTtsRepository(const std::filesystem::path& folder, const NeuTtsModelOptions& options = {},
                           const NeuTtsTokenizerOptions& tokenizer = {});

}  // namespace testsupport
