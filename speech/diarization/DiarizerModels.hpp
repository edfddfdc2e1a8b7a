#pragma once
// The chunked diarizer's two models: "pyannote_segmentation.mlmodelc" (audio → per-frame powerset
// class scores) and "wespeaker_v2.mlmodelc" (audio + frame masks → speaker embeddings), loaded
// either through the model hub from the repository "speaker-diarization-coreml" (downloaded into
// the cache on first use, with one purge-and-download-again recovery) or from two compiled model
// folders the caller already has.
//
// The hub keeps the repository in <folder>/speaker-diarization, or in the folder itself when its
// last component already is "speaker-diarization" (the default folder is
// $XDG_DATA_HOME/Vocastrand/Models/speaker-diarization). A folder of another name is therefore
// used, never a sibling of it: purging the cache deletes only what the loader put there.
//
// Copies share the models. Loads block on the caller's thread; progress handlers may be called
// from any thread. The default compute units are cpuAndNeuralEngine when the environment holds
// CI (any value), else all (recorded only: everything runs on the CPU).
#include <filesystem>
#include <optional>
#include <set>
#include <stop_token>
#include <string>

#include "platform/ml/MLModel.hpp"
#include "speech/models/DownloadTypes.hpp"

namespace vocastrand::diarization {

struct DiarizerModels {
  platform::ml::MLModelPtr segmentationModel;
  platform::ml::MLModelPtr embeddingModel;
  double compilationDuration = 0;  // seconds the producing operation took

  // Through the hub: logs "Checking for diarizer models...", loads both models with the
  // configuration's compute units (only those are used on this path), and on a curable failure
  // purges the repository folder and tries once more. Throws the hub's errors, and
  // DiarizerError::modelDownloadFailed when a model is missing from the hub's result.
  static DiarizerModels download(const std::optional<std::filesystem::path>& folder = std::nullopt,
                                 const std::optional<platform::ml::MLModelConfiguration>& configuration = std::nullopt,
                                 const models::ProgressHandler& progressHandler = {}, std::stop_token stop = {});
  static DiarizerModels downloadIfNeeded(const std::optional<std::filesystem::path>& folder = std::nullopt,
                                         const std::optional<platform::ml::MLModelConfiguration>& configuration = std::nullopt,
                                         const models::ProgressHandler& progressHandler = {},
                                         std::stop_token stop = {}) {
    return download(folder, configuration, progressHandler, stop);
  }
  static DiarizerModels load(const std::optional<std::filesystem::path>& folder = std::nullopt,
                             const std::optional<platform::ml::MLModelConfiguration>& configuration = std::nullopt,
                             const models::ProgressHandler& progressHandler = {}, std::stop_token stop = {}) {
    return download(folder ? folder : std::optional(defaultModelsDirectory()), configuration, progressHandler, stop);
  }
  // From two compiled model folders with the whole configuration; no cache, hub or retry. Throws
  // the model loading error unchanged.
  static DiarizerModels load(const std::filesystem::path& localSegmentationModel,
                             const std::filesystem::path& localEmbeddingModel,
                             const std::optional<platform::ml::MLModelConfiguration>& configuration = std::nullopt);

  // $XDG_DATA_HOME/Vocastrand/Models/speaker-diarization.
  static std::filesystem::path defaultModelsDirectory();
  static platform::ml::MLModelConfiguration defaultConfiguration();
  // "pyannote_segmentation.mlmodelc" and "wespeaker_v2.mlmodelc".
  static const std::set<std::string>& requiredModelNames();
  // The folder the hub works in for `folder`: its parent when it ends in "speaker-diarization",
  // else the folder itself.
  static std::filesystem::path hubRoot(const std::filesystem::path& folder);
};

}  // namespace vocastrand::diarization
