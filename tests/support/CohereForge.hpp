#pragma once
// Tiny Cohere Transcribe model sets for tests and benchmarks, written with ModelForge with the
// real feature names, shapes and data types and arithmetic a test can plan.
//
//   encoder "cohere_encoder.mlmodelc" ("input_features" float32 [1, 128, 3500], "feature_length"
//   int32 [1] -> "hidden_states" float32 [1, 438, 4]): per encoder frame e, column 0 is 1 for the
//   frames that hold audio (e < max(1, ⌈feature_length × 438 / 3500⌉)) and 0 after them; column
//   1 is the mean over the bands of mel frame 8e; column 2 the feature length.
//
//   decoder (the variant's file name; "input_id", "position_id" int32 [1, 1],
//   "encoder_hidden_states" [1, 438, 4], "cross_attention_mask" [1, 1, 1, 438], "attention_mask",
//   "k_cache_i"/"v_cache_i" [1, 8, C, 128] in the cache data type, i = 0 ... 7 -> "logits"
//   [1, 1, V] and the updated caches "k_cache_i_out"/"v_cache_i_out"): at step p (the position id)
//   it writes input_id % 1000 + 1 into slot p of every key cache and p + 1 into slot p of every
//   value cache, and scores the next token with plan[p] + a × audioPlan[p], a being the mean of
//   column 1 of the encoder frames the cross mask lets through. Before that it checks what the
//   caller fed: every cache holds exactly p filled slots (so the updated caches came back), the
//   self-attention mask is the variant's (static: C long, 0 up to p and -10000 after; growing:
//   p + 1 zeros), and the cross mask is 0 exactly on the frames that hold audio and -10000 on the
//   rest. When any check fails the logits choose the fault token V - 1 instead of the plan.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/ml/MLMultiArray.hpp"

namespace testsupport {

inline constexpr std::int64_t cohereForgeEncoderFrames = 438;
inline constexpr std::int64_t cohereForgeEncoderWidth = 4;

enum class CohereForgeVariant { v3, v2, v1 };
// How "k_cache_0" declares its position axis.
enum class CohereCacheConstraint { range, enumerated, fixed };

struct CohereForgeOptions {
  CohereForgeVariant variant = CohereForgeVariant::v3;
  std::int64_t cacheLength = 16;
  CohereCacheConstraint cacheConstraint = CohereCacheConstraint::range;
  platform::ml::MLMultiArrayDataType cacheType = platform::ml::MLMultiArrayDataType::float16;
  platform::ml::MLMultiArrayDataType logitsType = platform::ml::MLMultiArrayDataType::float32;
  // v2/v3: the attention mask's largest length; 0 means the cache length.
  std::int64_t attentionMaskLength = 0;
  std::int64_t vocabulary = 256;     // V; the fault token is V - 1
  // Scores per step (rows of V values; steps past the last row use the last row; none: zeros).
  std::vector<std::vector<float>> plan;
  std::vector<std::vector<float>> audioPlan;
  bool logitsOutput = true;
  std::int64_t layerWithoutUpdatedCache = -1;  // a layer whose "v_cache_i_out" is left out
};

std::string cohereDecoderFileName(CohereForgeVariant variant);
// Writes "cohere_encoder.mlmodelc" into `folder`; returns its path.
std::filesystem::path writeCohereEncoder(const std::filesystem::path& folder);
// Writes the variant's decoder into `folder`; returns its path.
std::filesystem::path writeCohereDecoder(const std::filesystem::path& folder, const CohereForgeOptions& options = {});
// Writes "vocab.json" into `folder`: ids 0 ... V - 2 as "▁w<id>" unless `pieces` names them
// otherwise, and V - 1 as "<|fault|>".
void writeCohereVocabulary(const std::filesystem::path& folder, std::int64_t vocabulary,
                           const std::map<std::int64_t, std::string>& pieces = {});
// Encoder, decoder and vocabulary in one folder.
void writeCohereSet(const std::filesystem::path& folder, const CohereForgeOptions& options = {},
                    const std::map<std::int64_t, std::string>& pieces = {});

}  // namespace testsupport
