#pragma once
// Tiny Parakeet TDT model pairs for recognition tests and benchmarks, written with ModelForge with
// the real feature names, shapes and data types, and arithmetic a test can plan:
//
//   prediction network ("targets" int32 [1, 1], "target_length" int32 [1], "h_in" / "c_in" float32
//   [layers, 1, 640] -> "decoder" float32 [1, 640, 1] (or [1, 1, 640]), "h_out", "c_out"):
//     h_out = h_in + 1 (counts the runs since the state was zeroed), c_out = the token fed (every
//     element), decoder = h_out's first row with element 0 replaced by the token fed, so element 0
//     echoes the last token.
//
//   joint ("encoder_step" float32 [1, hidden, 1], "decoder_step" float32 [1, 640, 1] -> "token_id"
//   int32, "token_prob" float32, "duration" int32, one element each; with topK > 0 also
//   "top_k_ids" int32 [1, K] and "top_k_logits" float32 [1, K]): each encoder frame carries a plan
//   of up to three tokens (see TdtPlannedFrame). The joint emits the planned token after the one
//   the prediction network echoes, the first one when it echoes none of them, and the blank (with
//   the frame's blank duration class and probability 1) after the last, so each planned token is
//   emitted once. A frame's first planned token must differ from the token emitted just before it.
//   The frame's top-K lists are returned as they are.
#include <cstdint>
#include <filesystem>
#include <vector>

#include "platform/ml/MLMultiArray.hpp"

namespace testsupport {

struct TdtForgeOptions {
  std::int64_t hiddenSize = 24;  // at least 11 + 2 * topK
  std::int64_t layers = 2;
  std::int64_t blankId = 8192;
  std::int64_t topK = 0;               // 0: the joint has no top-K outputs
  bool decoderTimeMajor = false;       // "decoder" shaped [1, 1, 640] instead of [1, 640, 1]
  std::vector<std::int64_t> decisionShape{1, 1, 1};  // shape of the three one-element outputs
};

struct TdtPlannedToken {
  std::int64_t token = 0;
  std::int64_t durationClass = 0;
  float probability = 0.9F;
};

struct TdtPlannedFrame {
  std::vector<TdtPlannedToken> tokens;  // at most three
  std::int64_t blankDurationClass = 1;
  std::vector<std::int64_t> topKIds;    // exactly topK entries when the joint has top-K outputs
  std::vector<float> topKLogits;
};

// Writes "Decoder.mlmodelc" and "JointDecision.mlmodelc" under `root`; returns their folders.
struct TdtModelFolders {
  std::filesystem::path decoder;
  std::filesystem::path joint;
};
TdtModelFolders writeTdtModels(const std::filesystem::path& root, const TdtForgeOptions& options = {});
void writeTdtPredictionNetwork(const std::filesystem::path& folder, const TdtForgeOptions& options = {});
void writeTdtJoint(const std::filesystem::path& folder, const TdtForgeOptions& options = {});

// The encoder output that carries `frames`: float32 [1, hidden, T] (hiddenFirst) or [1, T, hidden].
std::shared_ptr<platform::ml::MLMultiArray> tdtEncoderOutput(const std::vector<TdtPlannedFrame>& frames,
                                                             const TdtForgeOptions& options = {},
                                                             bool hiddenFirst = true);
// The feature vector of one planned frame (hiddenSize values).
std::vector<float> tdtFrameFeatures(const TdtPlannedFrame& frame, const TdtForgeOptions& options = {});

}  // namespace testsupport
