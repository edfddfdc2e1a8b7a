#pragma once
// A tiny g2pW polyphone model with the real feature names, data types and shapes, whose choice
// the test can predict: the score of label j is phoneme_mask[j], plus 1 for the one label
//   (input_ids[p] + input_ids[p + 1]) % N,   p = position_ids[0],
// that is the token ids of the target character and of the token after it (the next character,
// or [SEP]). So the context decides the reading, and candidates left without the bonus tie and
// leave the first listed one standing. Header-only: users link corvane_model_forge.

#include <cstdint>
#include <filesystem>
#include <string>

#include "tests/support/ModelForge.hpp"

namespace testsupport {

// Writes `folder` ("g2pw.mlmodelc") for a sequence of `length` tokens and `labels` labels; the
// output may declare another label count to test the check against the catalogue.
inline std::filesystem::path writeG2pwModel(const std::filesystem::path& folder, std::int64_t length,
                                            std::int64_t labels, std::int64_t declaredLabels = -1) {
  using DataType = platform::ml::MLMultiArrayDataType;
  return ModelForge(R"(
def forward(self, input_ids: Tensor, attention_mask: Tensor, token_type_ids: Tensor, phoneme_mask: Tensor,
            char_ids: Tensor, position_ids: Tensor) -> Dict[str, Tensor]:
    p = int(position_ids[0])
    n = phoneme_mask.size(1)
    pick = (int(input_ids[0, p]) + int(input_ids[0, p + 1])) % n
    bonus = torch.zeros([1, n])
    bonus[0, pick] = 1.0
    return {"probs": phoneme_mask * (1.0 + bonus)}
)")
      .input("input_ids", DataType::int32, {1, length})
      .input("attention_mask", DataType::int32, {1, length})
      .input("token_type_ids", DataType::int32, {1, length})
      .input("phoneme_mask", DataType::float32, {1, labels})
      .input("char_ids", DataType::int32, {1})
      .input("position_ids", DataType::int32, {1})
      .output("probs", DataType::float32, {1, declaredLabels < 0 ? labels : declaredLabels})
      .write(folder);
}

}  // namespace testsupport
