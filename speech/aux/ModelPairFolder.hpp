#pragma once
// The model folders of the auxiliary detectors that run two models in a row (a preprocessor and a
// network): <models root>/<repository folder> holds "<first>.mlmodelc" and "<second>.mlmodelc"
// (or their packages). Fetching skips the hub when both compiled models are present; loading
// takes each model compiled or from its package, failing with ASRError::processingFailed
// ("<notFoundPrefix><name>") when neither exists.
#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>
#include <utility>

#include "platform/ml/MLModel.hpp"
#include "speech/catalog/Repo.hpp"
#include "speech/foundation/AppLogger.hpp"
#include "speech/models/DownloadTypes.hpp"

namespace vocastrand::aux {

struct ModelPairFolder {
  catalog::Repo repo;
  std::string first;   // base names
  std::string second;
  platform::ml::MLComputeUnits firstUnits;
  platform::ml::MLComputeUnits secondUnits;
  std::string displayName;  // "FSMN-VAD", "CAM++": in the log lines and errors
  std::string loadedLine;   // logged after a successful load

  // The package's models root ($XDG_DATA_HOME/Vocastrand/Models) / the repository's folder.
  std::filesystem::path folder() const;
  bool modelsExist(const std::filesystem::path& at) const;
  // With `force` the folder is deleted first (failures ignored); otherwise present models are
  // reused ("<name> models already present at: <folder>"). Download errors pass through.
  std::filesystem::path download(bool force, const models::ProgressHandler& progressHandler,
                                 std::stop_token stop) const;
  std::pair<std::shared_ptr<platform::ml::MLModel>, std::shared_ptr<platform::ml::MLModel>> load(
      const std::filesystem::path& from) const;

  const AppLogger& logger;
};

// The named multi-array output of a model, or ASRError::processingFailed(message).
std::shared_ptr<platform::ml::MLMultiArray> requiredOutput(const platform::ml::MLFeatureProvider& output,
                                                           const std::string& name, const std::string& message);

}  // namespace vocastrand::aux
