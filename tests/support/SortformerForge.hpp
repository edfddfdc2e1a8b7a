#pragma once
// Tiny Sortformer models for tests and benchmarks, written with ModelForge with the real feature
// names, shapes and data types, and arithmetic a test can plan. The models hear tones: speaker s
// is a sine whose frequency lights mel band speakerBands[s] (sortformerToneHertz gives four
// well-separated tones and sortformerBandOf the band a frequency lights).
//
// Streaming model ("chunk" [1, 112, 128], "chunk_lengths" [1], "spkcache" [1, 188, 512],
// "spkcache_lengths" [1], "fifo" [1, 40, 512], "fifo_lengths" [1], for the default geometry): the
// chunk's G = ⌈chunk_lengths / 8⌉ encoder frames each average 8 mel frames (rows at and past
// chunk_lengths count as −20); the probability of speaker s in frame g is
// sigmoid(2 (mean of band speakerBands[s] + 8)), so a tone is near 1 and silence near 0. A frame's
// embedding holds its four probabilities in dimensions 0 to 3 and zeros elsewhere. The
// predictions pack, frame-major with 4 per frame, dimensions 0 to 3 of the valid speaker-cache
// rows, then of the valid FIFO rows, then the G chunk probabilities, zero after them
// ([1, 188 + 40 + 14, 4]). Outputs "speaker_preds", "chunk_pre_encoder_embs" and
// "chunk_pre_encoder_lengths", each with "_out" appended when `outSuffix`.
//   `float16Embeddings`: "chunk_pre_encoder_embs_out" is declared float16.
//   `null`: zero predictions and embeddings of the same shapes (for measuring the code around it).
//   `failAtFifoLength`: the run fails when "fifo_lengths" equals it (a fault in the middle of a
//   stream).
//   `creatorDefined`: metadata the model declares about itself.
//
// Offline model ("mel" [1, 128, 3072] band-major, "mel_length" [1] → "speaker_preds" [1, 384, 4]):
// output frame i averages mel frames 8i ... 8i + 7 (frames at and past mel_length count as −20)
// and answers the same tone probabilities. `swapBelowLength`: when mel_length is below it,
// speakers 0 and 1 trade columns (a window whose speaker order differs).
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "speech/diarization/SortformerConfig.hpp"

namespace testsupport {

class FakeHub;

// 1000, 2000, 3000 and 4500 Hz.
const std::vector<double>& sortformerToneHertz();
// The mel band (of the diarizers' 128-band, 512-point front end) whose filter weighs the DFT bin
// nearest to `hertz` most.
std::int64_t sortformerBandOf(double hertz);

struct SortformerForgeOptions {
  vocastrand::diarization::SortformerConfig config = vocastrand::diarization::SortformerConfig::defaultConfig();
  bool outSuffix = true;
  bool float16Embeddings = false;
  bool null = false;
  std::optional<std::int64_t> failAtFifoLength;
  std::map<std::string, std::string> creatorDefined;
};

std::filesystem::path writeSortformerModel(const std::filesystem::path& folder, const SortformerForgeOptions& options = {});

struct OfflineSortformerForgeOptions {
  std::optional<std::int64_t> swapBelowLength;
};

std::filesystem::path writeOfflineSortformerModel(const std::filesystem::path& folder,
                                                  const OfflineSortformerForgeOptions& options = {});

// Publishes a written model folder under `bundle` (e.g. "v3/fp16/Sortformer_v2.1.mlmodelc") in the
// Sortformer repository of the hub.
void publishSortformerModel(const FakeHub& hub, const std::filesystem::path& folder, const std::string& bundle);

}  // namespace testsupport
