#pragma once
// One loaded streaming Sortformer model and its six reusable input arrays. A run takes a chunk of
// mel features with the speaker cache and FIFO and answers the speaker probabilities of the valid
// cache, FIFO and chunk frames and the chunk's encoder-frame embeddings.
//
// Copies share the model and the input arrays: runs on one set (or its copies) must not overlap;
// the streaming diarizer runs it under its lock. Loading blocks (run it on a worker).
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include "platform/ml/MLModel.hpp"
#include "speech/diarization/SortformerConfig.hpp"
#include "speech/foundation/ANEMemoryOptimizer.hpp"
#include "speech/models/DownloadTypes.hpp"

namespace vocastrand::diarization {

struct SortformerModels {
  // The geometry a model file declares in its creator-defined metadata (encoder frames).
  struct EmbeddedConfig {
    std::int64_t chunkLen = 0;
    std::int64_t chunkLeftContext = 0;
    std::int64_t chunkRightContext = 0;
    std::int64_t fifoLen = 0;
    std::int64_t spkcacheLen = 0;
    bool operator==(const EmbeddedConfig&) const = default;
  };

  struct MainModelOutput {
    std::vector<float> predictions;      // cache, FIFO, then chunk frames; numSpeakers per frame
    std::vector<float> chunkEmbeddings;  // preEncoderDims per frame, left context first
    std::int64_t chunkLength = 0;        // valid frames of chunkEmbeddings
  };

  // Allocates the six input arrays for `config`; allocation errors are thrown.
  SortformerModels(const SortformerConfig& config, std::shared_ptr<platform::ml::MLModel> main,
                   double compilationDuration);

  // A model at a local path (a package is compiled beside itself first).
  static SortformerModels load(const SortformerConfig& config, const std::filesystem::path& mainModelPath,
                               std::optional<platform::ml::MLComputeUnits> computeUnits = std::nullopt);
  // The configuration's bundle from the model hub, downloaded into `cacheDirectory` (default: the
  // package's models folder) when missing. SortformerError::modelLoadFailed without a variant.
  static SortformerModels loadFromHuggingFace(const SortformerConfig& config,
                                              const std::optional<std::filesystem::path>& cacheDirectory = std::nullopt,
                                              std::optional<platform::ml::MLComputeUnits> computeUnits = std::nullopt,
                                              const models::ProgressHandler& progressHandler = {},
                                              std::stop_token stop = {});

  // .all, except .cpuOnly (with a warning) for the fp16 high-context bundles on a machine with
  // less than 8 GB of memory.
  static platform::ml::MLComputeUnits recommendedComputeUnits(const SortformerConfig& config);
  static platform::ml::MLComputeUnits recommendedComputeUnits(const SortformerConfig& config,
                                                              std::uint64_t physicalMemoryBytes);
  // Low-precision accumulation allowed; .cpuAndNeuralEngine when CI is set, else .all.
  static platform::ml::MLModelConfiguration defaultConfiguration();

  std::optional<EmbeddedConfig> embeddedConfig() const;

  // One chunk through the model. Inputs longer than their arrays are cut, shorter ones padded with
  // zeros. Throws SortformerError::inferenceFailed for a missing output; model errors pass through.
  MainModelOutput runMainModel(const std::vector<float>& chunk, std::int64_t chunkLength,
                               const std::vector<float>& spkcache, std::int64_t spkcacheLength,
                               const std::vector<float>& fifo, std::int64_t fifoLength,
                               const SortformerConfig& config) const;

  std::shared_ptr<platform::ml::MLModel> mainModel;
  double compilationDuration = 0;
  std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer;
  std::shared_ptr<platform::ml::MLMultiArray> chunkArray;
  std::shared_ptr<platform::ml::MLMultiArray> chunkLengthArray;
  std::shared_ptr<platform::ml::MLMultiArray> fifoArray;
  std::shared_ptr<platform::ml::MLMultiArray> fifoLengthArray;
  std::shared_ptr<platform::ml::MLMultiArray> spkcacheArray;
  std::shared_ptr<platform::ml::MLMultiArray> spkcacheLengthArray;
};

}  // namespace vocastrand::diarization
