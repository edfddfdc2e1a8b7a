#pragma once
// One loaded Nemotron 3 diarization model with its two sidecar weight files and every buffer one
// chunk run needs. Two graph layouts:
//   single graph  "chunk" (mel), "chunk_lengths", "spkcache", "spkcache_lengths", "fifo",
//                 "fifo_lengths" → "speaker_preds", "speaker_preds_10ms", "chunk_pre_encode_embs";
//   split graph   the pre-encode projection (1024 × 512) runs here, and the model takes one packed
//                 sequence ("packed": cache rows, FIFO rows, projected chunk rows, zeros) with
//                 "attn_bias" (0 / −30000) and "output_mask" (1 / 0).
// The outputs are written into preallocated backings of the declared data type (float16 when
// none is declared). When a prediction rejects them, the set predicts without backings from then on.
//
// Copies share the model, buffers and options: one run at a time per model set. Loading blocks.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include "platform/ml/MLModel.hpp"
#include "speech/diarization/Nemotron3Config.hpp"
#include "speech/foundation/ANEMemoryOptimizer.hpp"
#include "speech/models/DownloadTypes.hpp"

namespace vocastrand::diarization {

class Nemotron3Models {
 public:
  struct Output {
    std::vector<float> predictions;          // "speaker_preds", row-major
    std::vector<float> highResPredictions;   // "speaker_preds_10ms", row-major
    std::vector<float> chunkEmbeddings;      // chunkEncFrames × preEncoderDims
    std::int64_t chunkLength = 0;            // valid encoder frames of the chunk
    double inputPrepSeconds = 0;
    double predictSeconds = 0;
    double readbackSeconds = 0;
  };

  Nemotron3Models(const Nemotron3Config& config, std::shared_ptr<platform::ml::MLModel> model,
                  std::vector<float> silenceEmbedding, std::optional<std::vector<float>> preEncodeProjection,
                  double compilationDuration);

  // The configuration's model from the hub into `cacheDirectory` (default: the package's models
  // folder) / "nemotron-3-diarization": a cache written under other weights (or without the version
  // marker) is deleted first, missing sidecars are fetched alone, and the marker is written.
  static Nemotron3Models loadFromHuggingFace(const Nemotron3Config& config,
                                             const std::optional<std::filesystem::path>& cacheDirectory = std::nullopt,
                                             platform::ml::MLComputeUnits computeUnits = platform::ml::MLComputeUnits::all,
                                             const models::ProgressHandler& progressHandler = {},
                                             std::stop_token stop = {});
  // The model at `directory` / modelFileName (or its package) with both sidecars in `directory`.
  static Nemotron3Models load(const Nemotron3Config& config, const std::filesystem::path& directory,
                              platform::ml::MLComputeUnits computeUnits = platform::ml::MLComputeUnits::all);
  // Deletes the repository folder `folder` unless its version marker names the current weights.
  static void discardStaleCache(const std::filesystem::path& folder);

  Output run(const std::vector<float>& chunk, std::int64_t chunkLength, const Nemotron3StreamingState& state,
             const Nemotron3Config& config) const;
  // Throws Nemotron3Error::invalidState on a single-graph set, or for a state or chunk that does
  // not fit the configuration's buffers.
  Output runSplit(const std::vector<float>& chunk, std::int64_t chunkLength, const Nemotron3StreamingState& state,
                  const Nemotron3Config& config) const;

  // Every value of an array as dense floats in row-major order (float16 rows read through their
  // stride).
  static std::vector<float> floats(const platform::ml::MLMultiArray& array);

  std::shared_ptr<platform::ml::MLModel> model;
  std::vector<float> silenceEmbedding;
  std::optional<std::vector<float>> preEncodeProjection;
  double compilationDuration = 0;

  // Whether the outputs still go to the backings (false once a prediction rejected them).
  bool usesOutputBackings() const;
  // Test hook: the next prediction with backings fails as if the runtime had rejected them.
  void failNextPredictionWithBackings() const;
  // The split graph's inputs, as the last run left them (absent in single-graph mode).
  const std::shared_ptr<platform::ml::MLMultiArray>& packedArray() const noexcept { return buffers_->packed; }
  const std::shared_ptr<platform::ml::MLMultiArray>& attnBiasArray() const noexcept { return buffers_->attnBias; }
  const std::shared_ptr<platform::ml::MLMultiArray>& outputMaskArray() const noexcept { return buffers_->outputMask; }
  const std::shared_ptr<platform::ml::MLMultiArray>& chunkArray() const noexcept { return buffers_->chunk; }
  const platform::ml::MLPredictionOptions& predictionOptions() const noexcept { return buffers_->options; }

 private:
  struct Buffers {
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer;
    std::shared_ptr<platform::ml::MLMultiArray> chunk, chunkLength, spkcache, spkcacheLength, fifo, fifoLength;
    std::shared_ptr<platform::ml::MLMultiArray> packed, attnBias, outputMask;
    std::shared_ptr<platform::ml::MLMultiArray> preds, hires, embs;
    platform::ml::MLPredictionOptions options;
    bool failNextWithBackings = false;
  };
  static Nemotron3Models loadModel(const Nemotron3Config& config, const std::filesystem::path& modelURL,
                                   const std::filesystem::path& assetsDirectory,
                                   platform::ml::MLComputeUnits computeUnits);
  platform::ml::MLDictionaryFeatureProvider predict(const platform::ml::MLFeatureProvider& input) const;
  std::shared_ptr<platform::ml::MLMultiArray> outputOrBacking(const platform::ml::MLDictionaryFeatureProvider& results,
                                                              const std::string& name,
                                                              const std::shared_ptr<platform::ml::MLMultiArray>& backing) const;

  std::shared_ptr<Buffers> buffers_;
};

}  // namespace vocastrand::diarization
