#pragma once
// Tiny multilingual Nemotron variant folders for tests and benchmarks: metadata.json, tokenizer.json
// and the seven models with their real feature names, shapes and data types over a small geometry
// (4 mel bands, 6 mel frames per encoder input, encoder width 4, prediction network 2 × 8, a
// vocabulary of 6 pieces with the language tags <fr> = 4 and <de> = 5, blank 6). Projected
// frames are 640 wide, as the recognizer's step inputs are.
//
// Arithmetic: the plain encoder returns every cache plus 1 (cache_len too); the stateful encoder
// adds 1 to its two state tensors in place and returns cache_len + 1; the bare decoder and every
// fused model return h_out = h_in + token, c_out = c_in + 1; logits[k] = k × encoder[0, 0, 0];
// the arg-max model returns token + 1.
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace testsupport::multilingual {

struct VariantLayout {
  // Models written, by key: encoder, decoder, joint, decoder_joint (B1), decoder_joint_argmax
  // (B2), decoder_joint_noencproj (B3), joint_noencproj_batched.
  std::set<std::string> models{"encoder", "decoder", "joint"};
  // Keys written as packages (X.mlpackage) instead of compiled folders (X.mlmodelc).
  std::set<std::string> packages;
  bool statefulEncoder = false;
  // The batched joint's "encoder_proj" input shape.
  std::vector<std::int64_t> batchedInputShape{1, 4, 640};
  std::vector<std::int64_t> cacheChannelShape{1, 2, 3, 4};
  std::vector<std::int64_t> cacheTimeShape{1, 2, 4, 2};
};

constexpr std::int64_t kBlank = 6;
constexpr std::int64_t kFrenchTag = 4;

// Writes metadata.json, tokenizer.json and the layout's models into `folder` (created).
void writeVariant(const std::filesystem::path& folder, const VariantLayout& layout = {});
// Writes one model of the layout as `destination` (a .mlmodelc or .mlpackage path).
void writeModel(const std::string& key, const std::filesystem::path& destination, const VariantLayout& layout = {});
std::string metadataJson(const VariantLayout& layout = {});
// {"0": "▁a", "1": "▁b", "2": "c", "3": "d", "4": "<fr>", "5": "<de>", "6": "<blank>"}
std::string tokenizerJson();

}  // namespace testsupport::multilingual
