#pragma once
// Tiny Nemotron 3 model sets for tests and benchmarks, written with ModelForge with the real feature
// names, shapes and data types of a configuration, and arithmetic a test can plan.
//
// Single graph: "chunk_pre_encode_embs" row r holds the first 512 of the 1,024 values of mel frames
// 8r ... 8r + 7; "speaker_preds" is 0 except column 0 of every row, which holds
// spkcache_lengths + fifo_lengths + chunk_lengths / 1000; "speaker_preds_10ms" repeats each row
// upsampleFactor times.
// Split graph: "speaker_preds" row i holds the first 8 values of packed row i times output_mask[i];
// "speaker_preds_10ms" repeats each row upsampleFactor times.
//   `float16Embeddings`: "chunk_pre_encode_embs" is declared float16 (single graph).
//   `declareTypes` false: the outputs declare no multi-array type (the backings become float16).
//   `null`: zero outputs of the same shapes.
//   `failAtFifoLength`: the single-graph run fails when "fifo_lengths" equals it.
// The sidecars: a silence embedding of 512 values (i / 512) and the split projection (1024 × 512,
// value sin(0.001 (k · 512 + j))).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "speech/diarization/Nemotron3Config.hpp"

namespace testsupport {

class FakeHub;

struct Nemotron3ForgeOptions {
  bool float16Embeddings = false;
  bool null = false;
  // Single graph: the run fails when "fifo_lengths" equals this (a fault mid-stream).
  std::optional<std::int64_t> failAtFifoLength = std::nullopt;
};

// Writes `folder` / config.modelFileName.
std::filesystem::path writeNemotron3Model(const std::filesystem::path& folder,
                                          const vocastrand::diarization::Nemotron3Config& config,
                                          const Nemotron3ForgeOptions& options = {});
std::vector<float> nemotron3SilenceEmbedding();
std::vector<float> nemotron3Projection();
// Writes the sidecars into `folder` (the projection only when `withProjection`).
void writeNemotron3Sidecars(const std::filesystem::path& folder, bool withProjection);
// A model folder, its sidecars and nothing else in a folder ready for Nemotron3Models::load.
std::filesystem::path writeNemotron3Set(const std::filesystem::path& folder,
                                        const vocastrand::diarization::Nemotron3Config& config,
                                        const Nemotron3ForgeOptions& options = {});
// Publishes a written set on the hub as the repository's files.
void publishNemotron3Set(const FakeHub& hub, const std::filesystem::path& folder,
                         const vocastrand::diarization::Nemotron3Config& config);

}  // namespace testsupport
