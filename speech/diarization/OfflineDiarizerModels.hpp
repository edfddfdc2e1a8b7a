#pragma once
// The offline diarizer's loaded model set: the segmentation, FBANK, speaker-embedding and PLDA rho
// models of the repository "speaker-diarization-coreml" (variant "offline") and the PLDA psi
// vector of its "plda-parameters.json". load() fetches the repository into the model cache on
// first use and loads the models in two groups, each with the hub's one purge-and-download-again
// recovery: Segmentation, Embedding and PldaRho with the caller's compute units (all by default),
// then FBank on the CPU only. A failure that first shows in the FBANK group therefore purges the
// whole repository; the models of the first group stay loaded and are used.
//
// Copies share the models. load() blocks on the caller's thread; the progress handler may be
// called from any thread.
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include "platform/ml/MLModel.hpp"
#include "speech/models/DownloadTypes.hpp"

namespace vocastrand::diarization {

struct OfflineDiarizerModels {
  std::shared_ptr<platform::ml::MLModel> segmentationModel;
  std::shared_ptr<platform::ml::MLModel> fbankModel;  // CPU only
  std::shared_ptr<platform::ml::MLModel> embeddingModel;
  std::shared_ptr<platform::ml::MLModel> pldaRhoModel;
  std::vector<double> pldaPsi;
  double compilationDuration = 0;  // seconds the whole load took

  // Works in `directory` (default: defaultModelsDirectory()); the repository lands in
  // <directory>/speaker-diarization. Throws the hub's download and load errors,
  // OfflineDiarizationError::modelNotLoaded("Segmentation" | "Embedding" | "PldaRho" | "FBank") for
  // a model missing from a group's result, and the errors of loadPLDAPsi. A cancelled `stop`
  // throws platform::CancellationError and keeps the cache.
  static OfflineDiarizerModels load(const std::optional<std::filesystem::path>& directory = std::nullopt,
                                    const std::optional<platform::ml::MLModelConfiguration>& configuration = std::nullopt,
                                    const models::ProgressHandler& progressHandler = {}, std::stop_token stop = {});

  // The package's model root ($XDG_DATA_HOME/Vocastrand/Models), without a repository folder.
  static std::filesystem::path defaultModelsDirectory();

  // The psi vector of the first "plda-parameters.json" found in `folder`, then in its subfolders
  // "speaker-diarization", "speaker-diarization-coreml" and "speaker-diarization-offline":
  // tensors.psi.data_base64 decoded (characters outside the base64 alphabet skipped) as
  // little-endian 32-bit floats (1 to 3 trailing bytes ignored), widened to 64 bits. Throws
  // OfflineDiarizationError::processingFailed with "PLDA parameters file not found in <folder>",
  // "Failed to decode PLDA psi parameters" or "PLDA psi tensor is empty" (fewer than 4 bytes);
  // read and JSON errors pass through.
  static std::vector<double> loadPLDAPsi(const std::filesystem::path& folder);
};

// ".cpuOnly", ".cpuAndGPU", ".all", ".cpuAndNeuralEngine" (".unknown" for any other value): how the
// ready line names compute units.
const char* computeUnitsName(platform::ml::MLComputeUnits units);

}  // namespace vocastrand::diarization
